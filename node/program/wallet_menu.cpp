/*
 * Runs the terminal wallet: a table maps one-character keys to actions, and a loop prints the
 * menu, reads a key and calls the matching action with the shared session, console and options.
 * The session is built once from the opened wallet, and its history file is the state that the
 * loop and several entries reload when they need it. Before the first menu, the history is
 * reconciled with the chain and then checked for incoming transfers. Several screens gather
 * figures from the chain state, the pool and the history and hand them to functions that return
 * boxed text.
 */
#include "node/program/wallet_menu.hpp"

#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <istream>
#include <ostream>
#include <random>
#include <map>
#include <set>

#include "node/chain/block_store.hpp"
#include "node/chain/consensus.hpp"
#include "node/common/unicode_text.hpp"
#include "node/keys/address.hpp"
#include "node/keys/key_display.hpp"
#include "node/keys/viewkey_export.hpp"
#include "node/p2p/node_context.hpp"
#include "node/pools/txpool.hpp"
#include "node/privacy/ring_common.hpp"
#include "node/privacy/scan.hpp"
#include "node/program/wallet_services.hpp"
#include "node/wallet/wallet_file.hpp"
#include "platform/clipboard.hpp"
#include "platform/random.hpp"

namespace corvane {

namespace {

// The border glyph takes several bytes, so it is repeated as text; std::string's fill constructor
// can repeat only a single char.
std::string frame(std::string_view left, std::string_view right, int width = 58) {
  return std::string(left) + repeat_text("═", width) + std::string(right) + "\n";
}

std::uint64_t now_unix() { return static_cast<std::uint64_t>(std::time(nullptr)); }

}  // namespace

// ---- console ----

std::string prompt_line(std::string_view question) {
  // Nothing guarantees that the question ends in a newline, so an explicit flush puts it on screen
  // before the read blocks.
  std::fwrite(question.data(), 1, question.size(), stdout);
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "failed to flush stdout: %s\n", std::strerror(errno));
    return {};
  }
  std::string line;
  // Must stay an int: EOF lies outside the range of byte values, and a char could not tell it from
  // a valid byte.
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  // End of input without an error is not a failure: whatever was typed before it is returned,
  // trimmed. A read error discards the partial line and clears the stream's flags, so a later call
  // does not see this failure again.
  if (c == EOF && std::ferror(stdin)) {
    std::fprintf(stderr, "failed to read stdin: %s\n", std::strerror(errno));
    std::clearerr(stdin);
    return {};
  }
  return std::string(trim_white_space(line));
}

// ---- session ----

WalletContext open_wallet_session(BlockStore chain, Wallet keys, std::ostream& out) {
  WalletContext ctx;
  // The path is derived from the address, and the balance is stored into keys, before keys is
  // moved into the session; nothing may read keys after that move.
  ctx.history = history_path(keys.address);
  const std::vector<WalletTx> entries = load_tx_history(ctx.history, out);
  out << "📂 " << entries.size() << " transaction(s) dans l'historique\n";
  keys.balance = spendable_balance(entries, keys.address);
  ctx.keys = std::move(keys);
  ctx.nodes = {"127.0.0.1:8001", "127.0.0.1:8002", "127.0.0.1:8003"};
  // The remainder is 0, 1 or 2: a draw of 7 leaves 1 and gives 3 hops.
  ctx.max_stem_hops = 2 + platform::random_u64() % 3;
  ctx.chain = std::move(chain);
  return ctx;
}

// ---- numbers and boxes ----

FeeQuote fee_quote(std::uint64_t a) {
  // Integer division rounds down, and the floors 1, 2 and 5 keep small amounts from getting a zero
  // fee: 300 gives 0, 0 and 1 before the floors and 1, 2 and 5 after them, while 10,000 gives 10,
  // 20 and 50.
  return FeeQuote{std::max<std::uint64_t>(a / 1000, 1), std::max<std::uint64_t>(a / 500, 2),
                  std::max<std::uint64_t>(a / 200, 5)};
}

std::optional<std::uint64_t> parse_whole_coins(std::string_view text) {
  // One leading plus is accepted. A bare plus then fails the empty test, and a sign, space or
  // separator further on fails the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, because a wrapped result would hide the overflow. With v at
    // 1844674407370955161, a next digit of 5 just reaches the 64-bit maximum, while 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::uint64_t current_block_reward(const ChainState& state) {
  return max_block_reward(state.block_height, state.minted_supply);
}

std::string format_balance_box(std::uint64_t available, std::uint64_t pending, std::uint64_t confidential,
                               const ChainState& state) {
  // Three 64-bit figures can add up past 64 bits; the cast on the first operand makes the whole
  // sum 128 bits wide.
  const unsigned __int128 total = static_cast<unsigned __int128>(available) + pending + confidential;
  std::string out = "\n" + frame("╔", "╗");
  out += "║                💰 SOLDE DÉTAILLÉ                        ║\n";
  out += frame("╠", "╣");
  out += "║  Disponible  : " + pad_right(fmt::format("{} ZPHR", available), 41) + " ║\n";
  out += "║  Pending     : " + pad_right(fmt::format("{} ZPHR", pending), 41) + " ║\n";
  out += "║  Confidentiel: " + pad_right(fmt::format("{} ZPHR", confidential), 41) + " ║\n";
  out += "║  Total       : " + pad_right(fmt::format("{} ZPHR", total), 41) + " ║\n";
  out += frame("╠", "╣");
  out += "║  Réseau      : " + pad_right(fmt::format("Bloc #{}", state.block_height), 41) + " ║\n";
  // This label is one column longer than the others, so its value is padded to 40 instead of 41 to
  // keep the right border aligned.
  out += "║  Reward actuel: " + pad_right(fmt::format("{} ZPHR", current_block_reward(state)), 40) + " ║\n";
  out += frame("╚", "╝");
  return out;
}

std::string format_network_stats_box(const ChainState& s) {
  auto line = [](std::string_view label, const std::string& value) {
    return "║  " + std::string(label) + ": " + pad_right(value, 38) + " ║\n";
  };
  const std::uint64_t h = s.block_height;
  std::string out = "\n" + frame("╔", "╗");
  out += "║              📊 ZEPHYRIUM NETWORK STATS                 ║\n";
  out += frame("╠", "╣");
  out += line("Block Height   ", std::to_string(h));
  out += line("Minted Supply  ", fmt::format("{} ZPHR", s.minted_supply));
  out += line("Max Supply     ", fmt::format("{} ZPHR", MAX_SUPPLY));
  // Compared first because the subtraction is unsigned and would wrap if the supply exceeded the
  // maximum.
  out += line("Remaining      ", fmt::format("{} ZPHR", s.minted_supply >= MAX_SUPPLY ? 0 : MAX_SUPPLY - s.minted_supply));
  out += line("Block Reward   ", fmt::format("{} ZPHR", current_block_reward(s)));
  // The division counts completed intervals, so the result is strictly above h: at a height
  // exactly on a multiple, the following multiple is named and the progress line below starts
  // again at 0.00%.
  out += line("Next Halving   ", fmt::format("bloc #{}", (h / HALVING_INTERVAL + 1) * HALVING_INTERVAL));
  out += line("Halving Prog.  ",
              fmt::format("{:.2f}%", static_cast<double>(h % HALVING_INTERVAL) / HALVING_INTERVAL * 100.0));
  out += line("Difficulty     ", std::to_string(static_cast<std::uint64_t>(s.difficulty)));
  out += line("Total TX       ", std::to_string(s.total_tx_count));
  out += line("Total Fees     ", fmt::format("{} ZPHR", s.total_fees));
  out += frame("╚", "╝");
  return out;
}

std::string format_menu_box(const std::vector<MenuEntry>& entries) {
  std::string out = "\n┌" + repeat_text("─", 46) + "┐\n";
  // The entries bring their own side borders, so a new line has to match the 46-column frame drawn
  // here.
  for (const auto& e : entries) out += e.line + "\n";
  out += "└" + repeat_text("─", 46) + "┘\n";
  return out;
}

// ---- the table ----

namespace {

void entry_address(WalletMenu& m) { m.out() << format_address_details(m.ctx.keys); }

void entry_balance(WalletMenu& m) {
  const std::vector<WalletTx> entries = load_tx_history(m.ctx.history, m.out());
  // What the chain holds, as the pool will see it: a history can hold coins the chain does not back
  // (swaps, coins migrated to stealth outputs).
  const ChainState state = load_chain_state();
  // Pending comes from the history, the other two figures from the chain state loaded above. One
  // loaded state serves both of them and the height in the box, so they describe the same moment
  // of the chain.
  m.out() << format_balance_box(public_balance_shown(m.ctx.keys.address, state), pending_balance(entries),
                                confidential_owned(state, m.ctx.keys.keys), state);
}

void entry_incoming(WalletMenu& m) {
  check_incoming_transfers(m.ctx.keys.address, m.ctx.keys.balance, m.ctx.history, m.out());
}

void entry_validate(WalletMenu& m) {
  m.out() << "\n";
  const std::string text = m.ask("Adresse à valider : ");
  m.out() << (address_parse(text) ? "✅ Adresse valide !\n" : "❌ Adresse invalide\n");
}

void entry_copy(WalletMenu& m) {
  if (platform::copy_text_to_clipboard(m.ctx.keys.address))
    m.out() << "✅ Adresse copiée !\n   " << m.ctx.keys.address << "\n";
  else
    m.out() << "📬 Adresse :\n   " << m.ctx.keys.address << "\n";
}

void entry_history(WalletMenu& m) {
  const std::vector<WalletTx> entries = load_tx_history(m.ctx.history, m.out());
  auto& out = m.out();
  out << "\n📜 Historique — Wallet " << first_bytes(m.ctx.keys.address, 20) << "...\n";
  out << "   " << entries.size() << " transaction(s) au total\n\n";
  if (entries.empty()) {
    out << "   Aucune transaction pour ce wallet.\n";
    return;
  }
  // Walks backwards, so the entries at the end of the list, where history_from_chain appends new
  // ones, are shown first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) print_history(*it, out);
  // Taken from the chain rather than from the entries just printed, so it can differ from what
  // they add up to.
  out << "\n💰 Solde disponible : " << public_balance_shown(m.ctx.keys.address, load_chain_state()) << " ZPHR\n";
  if (const std::uint64_t p = pending_balance(entries); p != 0) out << "⏳ Pending          : " << p << " ZPHR\n";
}

void entry_viewkey_export(WalletMenu& m) {
  auto& out = m.out();
  out << "\n🔑 Générer une View Key d'audit\n";
  const std::string label = m.ask("Label : ");
  const std::string expiry = m.ask("Expiration 90 jours ? (o/n) : ");
  std::optional<std::uint64_t> expires;
  // 90 days of 86,400 seconds make 7,776,000. An answer other than exactly "o" leaves the key
  // without an expiry.
  if (expiry == "o") expires = now_unix() + 7'776'000;
  auto scan_secret = m.ctx.keys.keys.scan_private.to_bytes();
  ViewKey key = viewkey_new(scan_secret, m.ctx.keys.keys.scan_public, m.ctx.keys.address, label, expires);
  std::fill(scan_secret.begin(), scan_secret.end(), 0);
  out << format_viewkey(key, now_unix());
  std::string exported = viewkey_export(key);
  // Shortened only when it went to the clipboard: without one the screen is the only way to it.
  if (platform::copy_text_to_clipboard(exported))
    out << "\n📤 View Key : " << first_bytes(exported, 50) << "...\n✅ Copiée dans le presse-papier !\n";
  else
    out << "\n📤 View Key : " << exported << "\n";
  // Wiped only here, after the clipboard call and the printout have read it.
  wipe_secret(exported);
}

}  // namespace

ViewKeyReport viewkey_report(const ViewKey& key, std::uint64_t now) {
  // Starts as zeros, which is also the answer when the scan secret does not parse; the chain is
  // loaded only after both checks have passed.
  ViewKeyReport report;
  if (!viewkey_is_valid(key, now)) return report;
  std::optional<crypto::Scalar> scan = private_key_from_hex(key.scan_private);
  if (!scan) return report;
  const ChainState state = load_chain_state();
  const ChainActivity own = chain_activity_for_address(key.owner);
  std::set<std::string> transactions;
  // The scan receives the same state that is indexed below, so each position refers to an entry of
  // that very outputs list.
  for (const OwnedOutput& o : scan_outputs_of_address(*scan, key.owner, state)) {
    const std::string& tx_pubkey = state.outputs[o.position].tx_pubkey;
    // The owner's own coins moved out of its account are not a payment to it.
    if (own.migration_tx_pubkeys.count(tx_pubkey) != 0) continue;
    // The set counts a transaction once however many of its outputs pay the owner, while each
    // amount is added: outputs of 5 and 7 under one key and 10 under another give 2 transactions
    // and a total of 22.
    transactions.insert(tx_pubkey);
    report.total = report.total > UINT64_MAX - o.amount ? UINT64_MAX : report.total + o.amount;
  }
  // The parsed secret is not needed once the scan is done. An early return added above would have
  // to wipe it too.
  ring::wipe(*scan);
  report.transactions = transactions.size();
  return report;
}

namespace {

void entry_viewkey_import(WalletMenu& m) {
  m.out() << "\n";
  std::string text = m.ask("ZPHR-VK-... : ");
  std::optional<ViewKey> key = viewkey_import(text);
  // The pasted text carries the scan secret, so it is wiped before the result is tested, which
  // covers the failure path as well.
  wipe_secret(text);
  if (!key) {
    m.out() << "❌ View Key invalide\n";
    return;
  }
  // One clock reading serves the report and both printouts, so a key about to expire is not valid
  // for one and expired for another.
  const std::uint64_t now = now_unix();
  const ViewKeyReport report = viewkey_report(*key, now);
  m.out() << format_viewkey(*key, now) << format_viewkey_audit(*key, report.transactions, report.total, now);
}

void entry_stats(WalletMenu& m) { m.out() << format_network_stats_box(load_chain_state()); }

// A password typed at the menu: the terminal's echo is off while it is read.
std::string ask_password(WalletMenu& m, std::string_view question) {
  // Echo is touched only when answers come from a real terminal whose settings could be read; with
  // redirected input or a stream from the options, the question is simply asked.
  termios saved{};
  const bool terminal = !m.options.in && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  bool quiet = false;
  if (terminal) {
    termios off = saved;
    off.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // ECHONL still echoes the newline of the Enter key, so the next output starts on its own line
    // while the password stays hidden.
    off.c_lflag |= ECHONL;
    quiet = ::tcsetattr(STDIN_FILENO, TCSANOW, &off) == 0;
  }
  std::string answer = m.ask(question);
  // Only a successful change is undone, using the settings saved beforehand. A return added before
  // this point would leave the user's terminal without echo.
  if (quiet) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return answer;
}

void entry_seed(WalletMenu& m) {
  auto& out = m.out();
  if (m.ctx.keys.seed_phrase) {
    // The phrase is the whole wallet: only whoever knows the file's password sees it again.
    std::string password = ask_password(m, "🔑 Clé privée : ");
    // Without a wallet path there is no file to check the password against, so the phrase is
    // refused without calling the check.
    const bool opens = !m.options.wallet_path.empty() &&
                       wallet_password_opens(m.options.wallet_path, password, m.ctx.keys.address);
    // Wiped before the verdict is acted on, so the refusal and the display both run with the typed
    // password already erased.
    wipe_secret(password);
    if (!opens) {
      out << "❌ Clé privée incorrecte\n";
      return;
    }
    out << "\n⚠️  ATTENTION — Ne partagez JAMAIS votre seed phrase !\n";
    out << "⚠️  Quiconque la possède contrôle votre wallet.\n\n";
    out << "Seed Phrase :\n" << *m.ctx.keys.seed_phrase << "\n\n";
  } else {
    out << "\nSeed phrase non disponible.\nCe wallet a été créé sans seed phrase.\n"
           "Recréez un wallet pour obtenir une seed.\n\n";
  }
}

// Brings the history up to what the block file holds for the address: its transfers, confirmed at
// their block's height, and the rewards of its blocks as mining entries (one per block height).
// Returns how many entries were added.
std::uint64_t history_from_chain(const std::string& me, const TxStore& store, std::ostream& out) {
  // Three passes work on one in-memory list: transfers, rewards, then abandoned sends. The last
  // must follow the first, which confirms mined sends; otherwise a send that left the pool because
  // it was mined would be taken for abandoned.
  const ChainActivity chain = chain_activity_for_address(me);
  std::vector<WalletTx> entries = load_tx_history(store, out);
  // Holds positions rather than references, because appending can reallocate the list. If the
  // history repeats an id, emplace keeps the first position.
  std::map<std::string, std::size_t> by_id;
  // Reward entries get random ids, so the block height is what identifies a reward already
  // recorded.
  std::set<std::uint64_t> rewarded;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    by_id.emplace(entries[i].tx_id, i);
    if (entries[i].direction == TxDirection::Mining && entries[i].block_height) rewarded.insert(*entries[i].block_height);
  }
  std::uint64_t fresh = 0;
  bool changed = false;
  for (const auto& [tx, index] : chain.transfers) {
    if (auto known = by_id.find(tx.tx_id); known != by_id.end()) {
      WalletTx& e = entries[known->second];
      // Only a pending entry is promoted. Others keep their status and height, so a second run
      // over the same transfers changes nothing here and forces no save.
      if (std::holds_alternative<TxStatus::Pending>(e.status.value)) {
        e.block_height = index;
        e.status = TxStatus{TxStatus::Confirmed{1}};
        changed = true;
      }
      continue;
    }
    // The sender is tested first, so a transfer to oneself is recorded once, as sent.
    WalletTx entry = tx.sender_address == me ? history_entry_sent(tx.tx_id, tx.amount, tx.fee, tx.receiver_address)
                                             : history_entry_incoming(tx.tx_id, tx.amount, tx.sender_address);
    entry.block_height = index;
    entry.status = TxStatus{TxStatus::Confirmed{1}};
    // Registered before the push, while size() is still the index the entry will get. An id
    // repeated later in the transfers then finds this entry instead of adding a second one.
    by_id.emplace(tx.tx_id, entries.size());
    entries.push_back(std::move(entry));
    ++fresh;
  }
  for (const BlockPayout& p : chain.rewards) {
    // The zero test comes first so that an empty payout does not claim its height. insert then
    // tells whether the height was new: once height 500 is recorded, another payout at 500 is
    // skipped.
    if (p.amount == 0 || !rewarded.insert(p.index).second) continue;
    entries.push_back(
        history_entry_other(fmt::format("coinbase_{:016x}", platform::random_u64()), p.amount, p.index));
    ++fresh;
  }
  // A send that neither the chain nor this node's pool holds any more (dropped as no longer valid,
  // or expired) can never be confirmed from here: its amount is free again. Should a peer still mine
  // it, the chain brings it back as a confirmed entry.
  std::set<std::string> pooled;
  for (const MempoolTx& e : load_mempool()) pooled.insert(e.tx_id);
  // All three conditions are needed: incoming entries and confirmed sends stay in the history even
  // when the pool does not hold them.
  const auto abandoned = [&](const WalletTx& e) {
    return e.direction == TxDirection::Sent && std::holds_alternative<TxStatus::Pending>(e.status.value) &&
           pooled.count(e.tx_id) == 0;
  };
  // Reported before the removal, because the id and amounts go with the entry. A send of 100 with
  // a fee of 1 is announced as 101.
  for (const WalletTx& e : entries) {
    if (!abandoned(e)) continue;
    out << fmt::format("🗑️  Envoi abandonné : {}... ne peut plus être confirmé, {} ZPHR de nouveau disponibles\n",
                       terminal_safe(first_bytes(e.tx_id, 16)),
                       e.amount > UINT64_MAX - e.fee ? UINT64_MAX : e.amount + e.fee);
    changed = true;
  }
  std::erase_if(entries, abandoned);
  // Written once, after all passes, and only if an entry was added, confirmed or dropped.
  if (fresh > 0 || changed) save_tx_history(store.path, entries);
  return fresh;
}

void entry_rescan(WalletMenu& m) {
  auto& out = m.out();
  const TxStore& store = m.ctx.history;
  const std::string& me = m.ctx.keys.address;
  out << "\n🔄 Rescan du wallet...\n";
  const std::uint64_t fresh = history_from_chain(me, store, out);
  check_incoming_transfers(me, m.ctx.keys.balance, store, out);
  // Loaded again because the steps above work on the stored history. The balance is then
  // recomputed from the complete list rather than adjusted piece by piece.
  const std::vector<WalletTx> entries = load_tx_history(store, out);
  m.ctx.keys.balance = spendable_balance(entries, me);
  out << fmt::format("✅ Rescan terminé ! {} TX dont {} nouvelle(s) de la chaîne | {} ZPHR dispo | {} ZPHR pending\n",
                     entries.size(), fresh, m.ctx.keys.balance, pending_balance(entries));
}

void entry_mempool(WalletMenu& m) {
  // print_mempool is given no stream, so text still buffered in the menu's output is flushed first
  // to appear ahead of it.
  m.out().flush();
  print_mempool(load_mempool());
}

void entry_quantum(WalletMenu& m) {
  m.out() << "\n🛡️  Génération wallet Quantum-Safe...\n";
  m.out() << format_quantum_wallet(generate_quantum_key());
}

void entry_node_peers(WalletMenu& m) {
  auto& out = m.out();
  const P2pState* st = registered_p2p_state();
  if (!st) {
    out << "🌐 Noeud embarque desactive (ZEPHYRIUM_NO_NODE) ou non demarre.\n";
    return;
  }
  std::optional<NodeStatus> status;
  {
    // The status is copied under the lock and printed after its release, so slow terminal output
    // does not hold up other users of the mutex.
    std::lock_guard lock(st->status->mutex);
    status = st->status->value;
  }
  if (status) {
    out << "\n";
    if (m.options.format_node_status) out << m.options.format_node_status(*status);
    out << "\n";
    out << "   NAT        : " << status->nat_detail << "\n";
    if (status->external_addr) out << "   Adresse    : " << *status->external_addr << " (joignable depuis Internet)\n";
    out << "   Connus     : " << static_cast<std::uint64_t>(status->known)
        << " pair(s) | bannis : " << static_cast<std::uint64_t>(status->banned) << "\n";
  }
  // The peer lists do not depend on the status and are printed even when none is set.
  const auto outbound = list_outbound_peers(*st);
  out << "\n   Pairs sortants (" << outbound.size() << ") :\n";
  for (const auto& [addr, height] : outbound) out << "     → " << pad_right(addr, 28) << " hauteur #" << height << "\n";
  std::vector<std::string> inbound;
  if (st->context.recent_inbound) {
    // Only the addresses are copied while the lock is held; printing them waits until after it.
    std::lock_guard lock(st->context.recent_inbound->mutex);
    for (const auto& [addr, seen] : st->context.recent_inbound->value) inbound.push_back(addr);
  }
  out << "   Pairs entrants recents (" << inbound.size() << ") :\n";
  for (const auto& a : inbound) out << "     ← " << a << "\n";
  std::string seeds;
  for (const auto& s : st->seeds) seeds += (seeds.empty() ? "" : ", ") + s;
  out << "   Seeds : " << seeds << "\n";
}

}  // namespace

std::vector<MenuEntry> wallet_menu_entries() {
  // The order here is the order on screen, while lookup goes by key, so entries can be moved
  // freely. A key beyond R also needs the range test in run_wallet_cli widened, since that test
  // refuses other letters before the table is consulted. Entry 0 has no action because the loop
  // handles it itself.
  return {
      {'1', "│  1.  👛 Mon adresse                          │", entry_address},
      {'2', "│  2.  💰 Mon solde détaillé                   │", entry_balance},
      {'3', "│  3.  📤 Envoyer des ZPHR                     │", menu_send},
      {'4', "│  4.  📡 Vérifier TX reçues                   │", entry_incoming},
      {'5', "│  5.  ✅ Valider une adresse                  │", entry_validate},
      {'6', "│  6.  📋 Copier mon adresse                   │", entry_copy},
      {'7', "│  7.  📜 Historique (mon wallet)              │", entry_history},
      {'8', "│  8.  🔑 Générer View Key                     │", entry_viewkey_export},
      {'9', "│  9.  🔍 Importer View Key                    │", entry_viewkey_import},
      {'A', "│  A.  💱 Atomic Swap                          │", nullptr},
      {'B', "│  B.  🛡️  Max Privacy                          │", send_max_privacy},
      {'C', "│  C.  🔎 Block Explorer                       │", nullptr},
      {'D', "│  D.  📊 Stats réseau global                  │", entry_stats},
      {'E', "│  E.  ⛏️  Miner un bloc                       │", menu_mine},
      {'F', "│  F.  🌱 Seed Phrase                          │", entry_seed},
      {'G', "│  G.  🔄 Rescan wallet                        │", entry_rescan},
      {'H', "│  H.  📋 Voir mempool                         │", entry_mempool},
      {'I', "│  I.  🔄 Replace-by-Fee                       │", menu_replace_fee},
      {'J', "│  J.  🛡️  Quantum Wallet                      │", entry_quantum},
      {'K', "│  K.  💎 Staking ZPHR                         │", nullptr},
      {'L', "│  L.  🗳️  Gouvernance                         │", nullptr},
      {'M', "│  M.  🖥️  Masternode                          │", nullptr},
      {'P', "│  P.  💼 Mon Portfolio                        │", nullptr},
      {'N', "│  N.  🧅 Tor Network                          │", nullptr},
      {'O', "│  O.  🌀 MimbleWimble                         │", nullptr},
      {'Q', "│  Q.  🌐 Noeud P2P / pairs                    │", entry_node_peers},
      {'R', "│  R.  🕶️  Confidentiel (adresse furtive ZS1)  │", nullptr},
      {'0', "│  0.  🚪 Quitter                              │", nullptr},
  };
}

bool set_menu_entry(std::vector<MenuEntry>& entries, char key, MenuAction action) {
  // std::toupper is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  for (auto& e : entries) {
    // Key 0 is passed over, so a module cannot take over the way out; asking for it returns false.
    if (e.key != upper || e.key == '0') continue;
    // Replaces an action already present, so the last caller for a key wins.
    e.run = std::move(action);
    return true;
  }
  return false;
}

// ---- the loop ----

void run_wallet_cli(WalletContext& ctx, MenuConsole& console, const std::vector<MenuEntry>& entries,
                    const WalletMenuOptions& options) {
  auto& out = console.out();
  // Holds references only, so each action works on the same session, and a balance changed by one
  // is what the next one sees.
  WalletMenu menu{ctx, console, options};
  // What arrived while the wallet was closed is in the synchronised chain, not in the pool.
  if (const std::uint64_t fresh = history_from_chain(ctx.keys.address, ctx.history, out); fresh > 0) {
    // A nonzero count means history_from_chain has just saved the file, so reading it back
    // includes the new entries.
    ctx.keys.balance = spendable_balance(load_tx_history(ctx.history, out), ctx.keys.address);
    out << "🔄 Historique mis à jour depuis la chaîne : " << fresh << " nouvelle(s) entrée(s) | Solde : "
        << ctx.keys.balance << " ZPHR\n";
  }
  check_incoming_transfers(ctx.keys.address, ctx.keys.balance, ctx.history, out);
  out << "\n" << frame("╔", "╗");
  out << "║" << std::string(12, ' ') << "💎 ZEPHYRIUM (ZPHR) WALLET" << std::string(19, ' ') << "║\n";
  out << frame("╚", "╝") << "\n";
  out << format_wallet_banner(ctx.keys);
  for (;;) {
    if (options.format_node_status) {
      if (auto status = node_status_snapshot()) out << "\n" << options.format_node_status(*status) << "\n";
    }
    std::uint64_t pending = 0;
    // Loaded again on each turn, because the previous action may have changed the file. Pending
    // sends are left out: only Received and Change entries are coins on their way in.
    for (const auto& e : load_tx_history(ctx.history, out)) {
      if (!std::holds_alternative<TxStatus::Pending>(e.status.value)) continue;
      if (e.direction == TxDirection::Received || e.direction == TxDirection::Change)
        pending = pending > UINT64_MAX - e.amount ? UINT64_MAX : pending + e.amount;
    }
    if (pending != 0) out << "   ⏳ Pending : " << pending << " ZPHR\n";
    out << format_menu_box(entries);
    std::string choice = unicode_lowercase(console.ask("Choix : "));
    // The end of the input leaves the menu as "0" would, instead of answering it for ever.
    if (choice.empty() && console.at_end()) choice = "0";
    // The size is in bytes, so a non-ASCII letter is refused like a longer word or an empty line.
    // The ranges are the table's keys 0-9 and A-R, with letters already lowered above.
    const bool one_key = choice.size() == 1 && ((choice[0] >= '0' && choice[0] <= '9') ||
                                                (choice[0] >= 'a' && choice[0] <= 'r'));
    if (!one_key) {
      out << "❌ Choix invalide\n";
      continue;
    }
    // Handled before the lookup, where the empty action of entry 0 would be answered as an invalid
    // choice.
    if (choice == "0") {
      out << "👋 Au revoir !\n";
      out.flush();
      return;
    }
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(choice[0])));
    const MenuEntry* entry = nullptr;
    // The search does not stop at a match: if two entries shared a key, the later one would run.
    for (const auto& e : entries)
      if (e.key == key) entry = &e;
    // Calling an empty std::function throws std::bad_function_call, so an entry without an action
    // is answered like an unknown key.
    if (!entry || !entry->run) {
      out << "❌ Choix invalide\n";
      continue;
    }
    entry->run(menu);
    out.flush();
  }
}

void run_wallet_menu(Wallet wallet, BlockStore chain, WalletMenuOptions options) {
  // Each side falls back to its standard stream separately, but setting either one is enough to
  // leave the relay out.
  std::istream& in = options.in ? *options.in : std::cin;
  std::ostream& target = options.out ? *options.out : std::cout;
  // On a terminal, the node's lines from other threads keep off the question the menu waits on.
  std::unique_ptr<PromptRelay> relay = options.in || options.out ? nullptr : PromptRelay::install();
  // Addresses, labels, notes and keys come from files, peers and pasted texts: nothing they hold
  // may drive the terminal.
  TerminalSafeStream out(target);
  if (options.runtime) set_broadcast_runtime(*options.runtime);
  std::vector<MenuEntry> entries = wallet_menu_entries();
  // Services come first and options second: set_menu_entry overwrites, so an action from the
  // options replaces a service's action for the same key. Its result is ignored, so an entry whose
  // key is not in the table is dropped silently.
  for (auto& [key, action] : service_menu_entries()) set_menu_entry(entries, key, action);
  for (auto& [key, action] : options.entries) set_menu_entry(entries, key, action);
  // Opened once out exists, so what the history loader prints passes through the terminal filter
  // too. The loop borrows ctx, console and entries by reference, and they live here until it
  // returns.
  WalletContext ctx = open_wallet_session(std::move(chain), std::move(wallet), out);
  MenuConsole console(in, out);
  run_wallet_cli(ctx, console, entries, options);
}

}  // namespace corvane
