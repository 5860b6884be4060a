/*
 * Calls the page builders directly, with no server running, and looks for exact HTML fragments in
 * the text they return. The explorer page is built from a chain state and a list of pool entries,
 * so its tests set a few fields and check the rows and figures that follow. The app and join pages
 * take no input and are checked for fixed wording. Many fragments include tags and attributes, so
 * a change to the markup must be matched here.
 */
#include <gtest/gtest.h>

#include "node/web/pages.hpp"
#include "tests/web/web_fixture.hpp"

namespace corvane {
namespace {

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(WebPages, FreshNode) {
  const std::string page = explorer_page(new_chain_state(), {});
  EXPECT_TRUE(has(page, "<tr><td>#0</td><td><code>0</code></td><td>Waiting for first block</td><td>Fresh node</td></tr>"));
  EXPECT_TRUE(has(page, R"(<tr><td colspan="5">No pending transactions right now.</td></tr>)"));
  for (const char* part : {"<strong>#0</strong>", "<strong>0 ZPHR</strong>", "<strong>65 ZPHR</strong>", "0.0000% mined",
                           "Remaining: 50000000 ZPHR", "<strong>#210000</strong>", "<strong>0.00%</strong>",
                           "<strong>0 tx</strong>", R"(style="width: 0.0000%")"})
    EXPECT_TRUE(has(page, part)) << part;
  // Ten links and ten panels; only the Overview ones active.
  EXPECT_EQ(count_of(page, R"(<a class="nav-link)"), 10u);
  // The fragment stops before the closing quote, so it matches the active panel as well as the
  // nine plain ones.
  EXPECT_EQ(count_of(page, R"(<section class="tab-panel)"), 10u);
  EXPECT_TRUE(has(page, R"(<a class="nav-link active" href="#" data-tab="overview">Overview</a><a class="nav-link" href="#" data-tab="blocks">Blocks</a>)"));
  EXPECT_TRUE(has(page, R"(<section class="tab-panel active" data-panel="overview">)"));
  EXPECT_EQ(count_of(page, "nav-link active"), 1u);
  EXPECT_EQ(count_of(page, "tab-panel active"), 1u);
}

TEST(WebPages, BlockRowsFiguresAndShortForms) {
  ChainState s = new_chain_state();
  s.block_height = 3;
  s.last_block_hash = std::string(64, 'a');
  std::string page = explorer_page(s, {});
  const std::string tip = "<tr><td>#3</td><td><code>" + std::string(18, 'a') + "...</code></td><td>65 ZPHR</td><td>Current tip</td></tr>";
  EXPECT_TRUE(has(page, tip));
  for (const char* row : {"<tr><td>#2</td><td><code>Snapshot #2</code></td><td>65 ZPHR</td><td>Recent window</td></tr>",
                          "<tr><td>#1</td><td><code>Snapshot #1</code>", "<tr><td>#0</td><td><code>Snapshot #0</code>"})
    EXPECT_TRUE(has(page, row)) << row;
  // From height 3 the rows run #3, #2, #1, #0 and then repeat #0: heights that would fall below
  // zero stay at zero, which makes three such rows.
  EXPECT_EQ(count_of(page, "<tr><td>#0</td><td><code>Snapshot #0</code>"), 3u);

  // Halfway through the second period of 210000 blocks: 105000 of 210000 gives 50.00%, the next
  // halving is at 420000, and the reward of 65 halves to 32 in whole units.
  s.block_height = 315'000;
  s.minted_supply = 1'000;
  page = explorer_page(s, {});
  for (const char* part : {"<strong>32 ZPHR</strong>", "<strong>#420000</strong>", "<strong>50.00%</strong>", "32 ZPHR / block"})
    EXPECT_TRUE(has(page, part)) << part;

  const std::int64_t now = 1'800'000'000;
  ScopedPoolClock clock(now);
  std::vector<MempoolTx> pool;
  // Ids are 64 characters long, and fees run from 1 to 15. The dearest entry stands fifteenth and
  // "cheap" last, so taking the first or last twelve of the list would fail the checks below; the
  // page has to rank them.
  for (int i = 0; i < 15; ++i) pool.push_back(testing::pool_entry(std::string(62, 'f') + std::to_string(10 + i), 1 + i, 250, now));
  pool.push_back(testing::pool_entry("cheap", 1, 250, now));
  page = explorer_page(new_chain_state(), pool);
  EXPECT_EQ(count_of(page, "<tr><td><code>"), 12u);
  EXPECT_TRUE(has(page, "<strong>16 tx</strong>"));
  // The rate is 15 / 250 = 0.060, worked out with decimals; the entry's own fee_rate is an integer
  // division and holds 0.
  EXPECT_TRUE(has(page, "<tr><td><code>" + std::string(22, 'f') + "...</code></td><td>10 ZPHR</td><td>15 ZPHR</td><td>0.060/byte</td><td>Lent</td></tr>"));
  EXPECT_FALSE(has(page, "cheap"));
  page = explorer_page(new_chain_state(), {testing::pool_entry("cheap", 1, 250, now)});
  EXPECT_TRUE(has(page, "<td>0.004/byte</td><td>Lent</td>"));
}

// Identifiers and hashes come from peers: they reach the page as text, never as markup.
TEST(WebPages, ChainAndPeerValuesAreEscaped) {
  const std::int64_t now = 1'800'000'000;
  ScopedPoolClock clock(now);
  ChainState s = new_chain_state();
  // Above height 0 the page has a tip row, which prints the last block hash.
  s.block_height = 1;
  s.last_block_hash = "<img src=x>";
  const std::string page = explorer_page(s, {testing::pool_entry("<script>x=1</script>", 5, 250, now)});
  EXPECT_FALSE(has(page, "<script>x=1"));
  EXPECT_FALSE(has(page, "<img src=x>"));
  // The id has 20 characters and is shown whole, though its escaped form has 32 and would exceed
  // the cut at 22: shortening must come before escaping.
  EXPECT_TRUE(has(page, "<code>&lt;script&gt;x=1&lt;/script&gt;</code>"));
  EXPECT_TRUE(has(page, "&lt;img src=x&gt;"));
  EXPECT_EQ(html_escape(R"(a&b<c>"d'e)"), "a&amp;b&lt;c&gt;&quot;d&#39;e");
  // A cut inside a multi-byte character moves back to its start.
  EXPECT_EQ(shortened(std::string(17, 'a') + "\xC3\xA9" + "zz", 18), std::string(17, 'a') + "...");
  // A text of exactly the limit stays whole and gets no dots.
  EXPECT_EQ(shortened(std::string(18, 'a'), 18), std::string(18, 'a'));
}

TEST(WebPages, FixedPages) {
  EXPECT_EQ(&app_page(), &app_page());
  for (const char* part : {R"(<html lang="fr">)", "Zephyrium Wallet", "Endpoint balance non disponible", "zphr_addr",
                           "⚠️ Adresse ZPHR invalide.", "Replace-by-Fee"})
    EXPECT_TRUE(has(app_page(), part)) << part;
  for (const char* part : {R"(<html lang="en">)", "Join Zephyrium Testnet",
                           "TESTNET v1 — faucet active · NimboMesh discovery active", R"({"address":"YOUR_ZPHR_ADDRESS"})",
                           "Limit: 1 claim per address and per IP every 24 hours.", "status 127.0.0.1:8001"})
    EXPECT_TRUE(has(join_page(), part)) << part;
  // The placeholder must have been filled in before the page is returned.
  EXPECT_FALSE(has(join_page(), "{repo}"));
}

}  // namespace
}  // namespace corvane
