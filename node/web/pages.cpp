/*
 * Turns a chain state and a list of pool transactions into the explorer page, returned as one
 * string of HTML. explorer_page first condenses both inputs into a Figures value, then walks the
 * tab table to produce a navigation link and a panel for each tab, and last joins these with the
 * fixed pieces from page_texts.hpp in document order. The small markup helpers insert their
 * arguments unchanged, so outside text has to be escaped before it reaches them. Nothing is kept
 * between calls, but a Figures borrows from the pool it was made from and must not outlive it.
 */
#include "node/web/pages.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "node/chain/consensus.hpp"
#include "node/common/unicode_text.hpp"
#include "node/web/api.hpp"
#include "node/web/page_texts.hpp"

namespace corvane {

// Works in a single pass over the input, so the ampersand of a reference it has just written is
// not escaped again. Bytes of multi-byte characters match no case and pass through unchanged.
// Calling it twice on the same text would escape twice.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The limit counts bytes and leaves out the dots: with n = 18, a 64-byte ASCII hash becomes 18
// bytes plus three dots, while an 18-byte text comes back whole. Shorten before escaping, since a
// cut through escaped text could split a character reference.
std::string shortened(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  return std::string(first_bytes(text, n)) + "...";
}

namespace {

// The key links three places: the data-tab attribute of the link, the data-panel attribute of the
// section, and the comparisons in panel_content. Both strings go into the markup unescaped.
struct Tab {
  const char* key;
  const char* label;
};
// Array order is the order of links and panels on the page. A new key also needs its own branch in
// panel_content, or its tab shows the API panel, which is the fallback there.
constexpr std::array<Tab, 10> kTabs = {{{"overview", "Overview"},
                                        {"blocks", "Blocks"},
                                        {"mempool", "Mempool"},
                                        {"holders", "Holders"},
                                        {"mining", "Mining"},
                                        {"buy", "Buy"},
                                        {"tokenomics", "Tokenomics"},
                                        {"roadmap", "Roadmap"},
                                        {"faq", "FAQ"},
                                        {"api", "API"}}};

// The fields are ready-made display text, units and separators included; nothing here is computed
// from the chain.
struct Holder {
  const char* address;
  const char* label;
  const char* balance;
  const char* share;
  const char* txs;
};
constexpr std::array<Holder, 5> kHolders = {{
    {"nimbo100000000_37c4d8", "Genesis", "103 046.88 ZPHR", "12.348%", "2 760"},
    {"nimbo100000000_c81e40", "Miner Pool", "55 267.70 ZPHR", "6.622%", "4 548"},
    {"nimbo100000000_6aad1f", "Miner Pool", "41 945.06 ZPHR", "5.026%", "2 380"},
    {"nimbo100000000_9bd193", "Treasury Demo", "29 110.24 ZPHR", "3.487%", "1 122"},
    {"nimbo100000000_12a770", "Cold Wallet", "21 440.00 ZPHR", "2.566%", "814"},
}};

// All three arguments are inserted as they are. The last hash can be passed here because
// figures_of has already escaped it.
std::string substat(std::string_view label, std::string_view value, std::string_view note) {
  return fmt::format(R"(<div class="substat"><span class="substat-label">{}</span><strong>{}</strong><small>{}</small></div>)",
                     label, value, note);
}

// Caption and body may hold markup, as with the badge that the holders panel passes as its
// caption. Escaping them here would show the tags as text.
std::string article(std::string_view heading, std::string_view caption, std::string_view body) {
  return fmt::format(R"(<article class="panel"><div class="panel-head"><h2>{}</h2><p>{}</p></div>{}</article>)", heading,
                     caption, body);
}

// Takes finished header cells and finished rows. The caller has to keep the number of cells in a
// row equal to the number of headings.
std::string table(std::string_view head_cells, std::string_view rows) {
  return fmt::format(R"(<div class="table-wrap"><table><thead><tr>{}</tr></thead><tbody>{}</tbody></table></div>)",
                     head_cells, rows);
}

std::string heads(std::initializer_list<const char*> names) {
  std::string out;
  for (const char* n : names) out += fmt::format("<th>{}</th>", n);
  return out;
}

// Produces two cells per row, to go with a two-column heading. The pairs own their strings, so
// temporaries from fmt::format can be listed directly.
std::string kv_rows(std::initializer_list<std::pair<std::string, std::string>> rows) {
  std::string out;
  for (const auto& [k, v] : rows) out += fmt::format("<tr><td>{}</td><td>{}</td></tr>", k, v);
  return out;
}

// Values derived once per page, so that the cards at the top and the panels show the same numbers.
struct Figures {
  std::uint64_t h = 0;
  std::uint64_t m = 0;
  std::uint64_t reward = 0;
  double mined_pct = 0;
  std::uint64_t remaining = 0;
  std::uint64_t next_halving = 0;
  double era_progress = 0;
  std::string short_hash;  // escaped
  // Non-owning pointers: the pool given to figures_of must stay alive and unchanged while they are
  // in use.
  std::vector<const MempoolTx*> live;
  std::uint64_t live_fees = 0;
  double average_fee = 0;
};

// Does all the arithmetic of the page in one place. The halving and progress values depend on the
// height alone, the mined share and the remainder on the minted supply, and the fee values on the
// live entries.
Figures figures_of(const ChainState& s, const std::vector<MempoolTx>& pool) {
  Figures f;
  f.h = s.block_height;
  f.m = s.minted_supply;
  f.reward = web_block_reward(f.h, f.m);
  // Both sides become double before the division; in integers the share would be 0 until the cap
  // is reached.
  f.mined_pct = static_cast<double>(f.m) / static_cast<double>(MAX_SUPPLY) * 100.0;
  // The supply is unsigned, so without this check an amount above the cap would wrap round to a
  // huge remainder.
  f.remaining = f.m > MAX_SUPPLY ? 0 : MAX_SUPPLY - f.m;
  // Integer division finds the start of the current era, and one interval is added. With an
  // interval of 210,000, height 250,000 gives 1 * 210,000 + 210,000 = 420,000. Height 210,000 also
  // gives 420,000, so the result lies above the current height.
  f.next_halving = f.h / HALVING_INTERVAL * HALVING_INTERVAL + HALVING_INTERVAL;
  // The share of the era already passed: at height 250,000 with an interval of 210,000 the rest is
  // 40,000, or about 19.05%. On a halving height it starts again at 0.
  f.era_progress = static_cast<double>(f.h % HALVING_INTERVAL) / static_cast<double>(HALVING_INTERVAL) * 100.0;
  f.short_hash = html_escape(shortened(s.last_block_hash, 18));
  f.live = live_by_fee(pool);
  // Sums the live entries, not the whole pool, so that the total and the average below rest on the
  // same set.
  for (const MempoolTx* e : f.live) f.live_fees += e->fee;
  // An empty list would otherwise divide zero by zero and put a NaN on the page.
  f.average_fee = f.live.empty() ? 0.0 : static_cast<double>(f.live_fees) / static_cast<double>(f.live.size());
  return f;
}

// Gives one placeholder row at height 0, otherwise six rows from the tip downwards. Only the tip
// has a hash in Figures, so the rows below it carry a "Snapshot" text with their height instead.
std::string block_rows(const Figures& f) {
  if (f.h == 0) return "<tr><td>#0</td><td><code>0</code></td><td>Waiting for first block</td><td>Fresh node</td></tr>";
  std::string out;
  for (std::uint64_t i = 0; i < 6; ++i) {
    // Heights are unsigned, so the subtraction is guarded: at height 3 the row with i = 4 shows 0
    // rather than a wrapped number.
    std::uint64_t height = f.h >= i ? f.h - i : 0;
    std::string hash = i == 0 ? f.short_hash : fmt::format("Snapshot #{}", height);
    const char* status = i == 0 ? "Current tip" : "Recent window";
    out += fmt::format("<tr><td>#{}</td><td><code>{}</code></td><td>{} ZPHR</td><td>{}</td></tr>", height, hash,
                       f.reward, status);
  }
  return out;
}

// Lists at most 12 transactions in the order live_by_fee gave them. The counters above the table
// still cover all live entries: with 30 pending, the panel says 30 and shows 12.
std::string pool_rows(const Figures& f) {
  // The span has to match the five headings that the mempool panel gives this table.
  if (f.live.empty()) return R"(<tr><td colspan="5">No pending transactions right now.</td></tr>)";
  std::string out;
  for (std::size_t i = 0; i < f.live.size() && i < 12; ++i) {
    const MempoolTx& e = *f.live[i];
    // The id is cut to 22 bytes first and escaped afterwards. The rate column is computed by
    // fee_per_byte, while the priority comes from the entry's stored fee_rate.
    out += fmt::format("<tr><td><code>{}</code></td><td>{} ZPHR</td><td>{} ZPHR</td><td>{:.3f}/byte</td><td>{}</td></tr>",
                       html_escape(shortened(e.tx_id, 22)), e.amount, e.fee, fee_per_byte(e),
                       web_fee_tier(e.fee_rate));
  }
  return out;
}

// The rank is the position in kHolders plus one, so the array must stay in ranking order. Its
// texts are constants and go in unescaped.
std::string holder_rows() {
  std::string out;
  for (std::size_t i = 0; i < kHolders.size(); ++i) {
    const Holder& r = kHolders[i];
    out += fmt::format(
        R"(<tr><td>{}</td><td><strong>{}</strong> <span class="badge nimbo">{}</span></td><td>{}</td><td>{}</td><td>{}</td></tr>)",
        i + 1, r.address, r.label, r.balance, r.share, r.txs);
  }
  return out;
}

// Picks the panel by comparing the key with one tab after another. There is no error for an
// unknown key: whatever matches nothing reaches the API panel at the end.
std::string panel_content(std::string_view key, const ChainState& s, const Figures& f) {
  if (key == "overview") {
    std::string stats = R"(<div class="substats">)" +
                        substat("Current reward", fmt::format("{} ZPHR", f.reward), "Paid to the miner of the next block.") +
                        substat("Total fees", fmt::format("{} ZPHR", s.total_fees), "Collected by miners so far.") +
                        substat("Last hash", f.short_hash, "Head of the chain on this node.") + "</div>";
    std::string market = article("Market context", "BTC and ETH for macro reference around ZPHR",
                                 R"(<div class="chart-box"><canvas id="priceChart" height="220"></canvas></div>)");
    // The same percentage feeds the caption and the width of the bar. The fixed four decimals
    // avoid exponent notation for tiny shares, such as 0.0001 instead of 1e-04.
    std::string supply = article(
        "Supply distribution", fmt::format("{:.4f}% mined", f.mined_pct),
        fmt::format(R"(<div class="chart-box small"><canvas id="supplyChart" height="200"></canvas></div>)"
                    R"(<div class="progress"><div class="progress-bar" style="width: {:.4f}%"></div></div>)"
                    R"(<div class="legend"><span>Mined: {} ZPHR</span><span>Remaining: {} ZPHR</span></div>)",
                    f.mined_pct, f.m, f.remaining));
    return article("Overview", "Fast health check for the public Zephyrium node", stats) + market + supply;
  }
  if (key == "blocks") {
    std::string stats = R"(<div class="substats">)" + substat("Current tip", fmt::format("#{}", f.h), "Height of the last block.") +
                        substat("Last hash", f.short_hash, "Only the head hash is kept in the chain state.") +
                        substat("Confirmed tx", std::to_string(s.total_tx_count), "Transactions in blocks so far.") +
                        "</div>";
    return article("Blocks", "Latest chain snapshot",
                   stats + table(heads({"Height", "Hash / Snapshot", "Reward", "Status"}), block_rows(f)));
  }
  if (key == "mempool") {
    std::string stats = R"(<div class="substats">)" +
                        substat("Pending tx", std::to_string(f.live.size()), "Waiting for a block.") +
                        substat("Total fees", fmt::format("{} ZPHR", f.live_fees), "Offered by the pending transactions.") +
                        substat("Average fee", fmt::format("{:.2f} ZPHR", f.average_fee), "Per pending transaction.") +
                        "</div>";
    return article("Mempool", "Live pending transaction queue",
                   stats + table(heads({"TX ID", "Amount", "Fee", "Fee rate", "Priority"}), pool_rows(f)));
  }
  if (key == "holders") {
    // These three figures are literals, marked as demonstration values in their notes; they do not
    // follow the chain state.
    std::string stats = R"(<div class="substats">)" + substat("Total holders", "14,217", "Demonstration figure.") +
                        substat("Top 10 share", "39.60%", "Demonstration figure.") +
                        substat("Average balance", "59 ZPHR", "Demonstration figure.") + "</div>";
    return article("Top holders", R"(<span class="badge demo">Demo ranking until full holder indexer lands</span>)",
                   stats + table(heads({"#", "Address", "Balance", "Share", "TXs"}), holder_rows()));
  }
  if (key == "mining") {
    std::string stats = R"(<div class="substats">)" + substat("Reward", fmt::format("{} ZPHR", f.reward), "For the next block.") +
                        substat("Next halving", fmt::format("#{}", f.next_halving), "The reward halves at this height.") +
                        substat("Era progress", fmt::format("{:.2f}%", f.era_progress), "Of the current reward era.") +
                        "</div>";
    // The interval is written out here and again under tokenomics, while the next halving is
    // computed from HALVING_INTERVAL. A change of that constant means changing both texts too. The
    // cast drops the fraction of the difficulty.
    std::string rows = kv_rows({{"Consensus", "Proof of Work, SHA-256"},
                                {"Current reward", fmt::format("{} ZPHR / block", f.reward)},
                                {"Difficulty", std::to_string(static_cast<std::uint64_t>(s.difficulty))},
                                {"Halving interval", "210,000 blocks"}});
    return article("Mining", "Current chain economics and halving progress", stats + table(heads({"Metric", "Value"}), rows));
  }
  if (key == "buy") {
    return article("Buy ZPHR", "Current acquisition flow for early network users",
                   R"(<div class="cards">)"
                   R"(<div class="card"><span class="card-icon">&#9935;</span><h3>Mine ZPHR <span class="badge nimbo">Live</span></h3><p>Run the wallet and mine blocks to earn the block reward today.</p></div>)"
                   R"(<div class="card"><span class="card-icon">&#8646;</span><h3>Decentralized exchange <span class="badge demo">Soon</span></h3><p>Swaps against other coins once the network has liquidity.</p></div>)"
                   R"(<div class="card"><span class="card-icon">&#9878;</span><h3>OTC trading <span class="badge demo">Soon</span></h3><p>Direct trades between holders for larger amounts.</p></div>)"
                   "</div>");
  }
  if (key == "tokenomics") {
    std::string rows = kv_rows({{"Name", "Zephyrium"},
                                {"Symbol", "ZPHR"},
                                {"Max supply", fmt::format("{} ZPHR", MAX_SUPPLY)},
                                {"Current reward", fmt::format("{} ZPHR per block", f.reward)},
                                {"Consensus", "Proof of Work, SHA-256"},
                                {"Halving interval", "210,000 blocks"},
                                {"Infrastructure", "C++ node, self-hosted nodes"},
                                {"Status", "Local node interface (127.0.0.1)"}});
    return article("Tokenomics", fmt::format("Confirmed transactions: {}", s.total_tx_count),
                   table(heads({"Field", "Value"}), rows));
  }
  if (key == "roadmap") {
    return article("Roadmap", "Short-term product and protocol priorities",
                   R"(<ol class="roadmap">)"
                   R"(<li><strong>Phase 1 - Stable explorer</strong><p>A public dashboard wired to live stats.</p></li>)"
                   R"(<li><strong>Phase 2 - Wallet transfers</strong><p>Public transactions between wallets.</p></li>)"
                   R"(<li><strong>Phase 3 - Public seed</strong><p>A persistent seed so history survives restarts.</p></li>)"
                   "</ol>");
  }
  if (key == "faq") {
    // The angle brackets of the command examples are written as character references, because
    // article() would pass real ones through as tags.
    return article(
        "FAQ", "Quick answers for miners, holders, and node operators",
        R"(<details open><summary>How do I explore the chain?</summary><p>From your terminal: <code>corvane explore</code>, <code>chain</code>, <code>blocks</code>, <code>block &lt;height|hash&gt;</code>, <code>tx &lt;id&gt;</code>. There is no public website.</p></details>)"
        R"(<details><summary>Is the mempool live?</summary><p>Yes: it reads the running node's pending queue on every request.</p></details>)"
        R"(<details><summary>Are holders and buy sections fully live?</summary><p>Not yet: they are demonstration or guide content.</p></details>)");
  }
  // api
  return article("API and endpoints", "Use these for wallets, nodes, or dashboards",
                 R"(<ul class="endpoints">)"
                 R"(<li><code>TCP -&gt; 127.0.0.1:8001 (local node)</code></li>)"
                 R"(<li><code>Terminal -&gt; corvane chain | blocks | block N | tx ID</code></li>)"
                 R"(<li><code>Local API -&gt; http://127.0.0.1:8080/api/stats (this machine only)</code></li>)"
                 "</ul>");
}

}  // namespace

// Renders all panels into the page on each call, whichever tab the visitor wants; a class marks
// the one that starts as active.
std::string explorer_page(const ChainState& s, const std::vector<MempoolTx>& pool) {
  const Figures f = figures_of(s, pool);
  std::string nav;
  std::string panels;
  for (const Tab& t : kTabs) {
    // The string_view makes this a comparison of characters; two const char pointers would be
    // compared by address. The literal must stay equal to a key in kTabs, or no tab starts active.
    const bool first = std::string_view(t.key) == "overview";
    nav += fmt::format(R"(<a class="{}" href="#" data-tab="{}">{}</a>)", first ? "nav-link active" : "nav-link", t.key,
                       t.label);
    panels += fmt::format(R"(<section class="{}" data-panel="{}">{}</section>)", first ? "tab-panel active" : "tab-panel",
                          t.key, panel_content(t.key, s, f));
  }
  std::string cards =
      R"(<div class="stats">)" +
      fmt::format(R"(<div class="stat"><span class="stat-icon">B</span><span class="stat-label">Block height</span><strong>#{}</strong><small>Latest known public height on this node.</small></div>)",
                  f.h) +
      fmt::format(R"(<div class="stat"><span class="stat-icon">S</span><span class="stat-label">Circulating supply</span><strong>{} ZPHR</strong><small>Issued on-chain so far out of a fixed {} ZPHR cap.</small></div>)",
                  f.m, MAX_SUPPLY) +
      fmt::format(R"(<div class="stat"><span class="stat-icon">M</span><span class="stat-label">Mempool</span><strong>{} tx</strong><small>Transactions currently waiting for confirmation.</small></div>)",
                  f.live.size()) +
      fmt::format(R"(<div class="stat"><span class="stat-icon">D</span><span class="stat-label">Difficulty</span><strong>{}</strong><small>Current SHA-256 mining target difficulty.</small></div>)",
                  static_cast<std::uint64_t>(s.difficulty)) +
      "</div>";

  std::string page;
  // Room for a typical page up front, which saves repeated growth while appending. It is no limit:
  // a longer page still fits.
  page.reserve(32 * 1024);
  // The appends follow document order. The shell element opened in the next piece is closed after
  // the footer, so the hero, cards, panels and footer all sit inside it.
  page += explorer_head();
  page += R"(<body><div class="shell"><header class="topbar"><div class="brand"><span class="brand-mark">ZP</span><div><div class="brand-title">Zephyrium <span class="pill">Live</span></div><div class="brand-sub">Privacy blockchain</div></div></div><nav class="nav">)";
  page += nav;
  page += "</nav></header>";
  page += explorer_hero();
  page += cards;
  page += R"(<main class="grid">)";
  page += panels;
  page += "</main>";
  page += explorer_footer();
  page += "</div>";
  // Defined ahead of explorer_script so that the constants exist when that script runs. Both are
  // plain numbers, which matters because html_escape is not suited to text inside a script
  // element.
  page += fmt::format("<script>const ZPHR_MINTED = {}; const ZPHR_MAX_SUPPLY = {};</script>", f.m, MAX_SUPPLY);
  page += explorer_script();
  page += "</body></html>";
  return page;
}

}  // namespace corvane
