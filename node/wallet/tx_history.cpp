/*
 * Keeps a wallet's history as one JSON list per address and derives everything else from it. A
 * change loads the whole list, alters it in memory and writes it back, and balances are summed
 * from the entries instead of being stored. Incoming transfers start in the pool: the scan marks
 * them as seen, the check records them as pending entries, and the confirmation pass later gives
 * them a block height and a count. That pass also settles sent entries once the pool marks their
 * transaction as included.
 */
#include "node/wallet/tx_history.hpp"

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "node/chain/block_store.hpp"
#include "node/chain/chain_state.hpp"
#include "node/common/settings.hpp"
#include "node/common/store_file.hpp"
#include "node/common/unicode_text.hpp"
#include "node/json/record.hpp"
#include "node/pools/txpool.hpp"
#include "node/wallet/activity_log.hpp"

namespace corvane {

namespace {

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The test subtracts instead of adding, so it cannot wrap itself: with b = 10, a value of a above
// UINT64_MAX - 10 gives UINT64_MAX.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool is_pending(const WalletTx& e) { return std::holds_alternative<TxStatus::Pending>(e.status.value); }

// Every entry starts as pending and stamped with the current time; a caller that knows better,
// such as the mining entry, overwrites the status afterwards.
WalletTx new_entry(std::string tx_id, TxDirection direction, std::uint64_t amount, std::uint64_t fee,
                   std::string address) {
  WalletTx e;
  e.tx_id = std::move(tx_id);
  e.direction = direction;
  e.amount = amount;
  e.fee = fee;
  e.address = std::move(address);
  e.timestamp = utc_now_text();
  e.status = TxStatus{TxStatus::Pending{}};
  return e;
}

}  // namespace

TxStore history_path(const std::string& address) {
  std::string letters;
  for (char c : address) {
    // The limit counts kept characters, not those read: "ab-12" gives "ab12", and the skipped dash
    // uses up none of the 20.
    if (letters.size() == 20) break;
    if (ascii_alnum(c)) letters += c;
  }
  // The full address stays in the store because the shortened name cannot give it back, and
  // update_confirmations needs it to look up the chain.
  return TxStore{address, data_dir() / ("txhistory_" + letters + ".json")};
}

std::vector<WalletTx> load_tx_history(const TxStore& store) { return load_tx_history(store, std::cout); }

std::vector<WalletTx> load_tx_history(const TxStore& store, std::ostream& notices) {
  std::error_code ec;
  (void)std::filesystem::status(store.path, ec);
  // A file that cannot be examined or opened ends as an empty history and stays where it is; only
  // content that was read and does not parse reaches the rename below.
  if (ec || !std::filesystem::exists(store.path, ec)) return {};
  std::string text;
  {
    std::ifstream in(store.path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  auto parsed = json::from_json<std::vector<WalletTx>>(text);
  if (parsed) return std::move(*parsed);
  // Set aside rather than let the next save replace what the balance came from.
  const std::filesystem::path aside =
      store.path.parent_path() /
      fmt::format("{}.corrupt.{}", store.path.filename().string(), static_cast<std::int64_t>(std::time(nullptr)));
  // The new name lies in the same directory, so this is a plain rename with no copying of content.
  // The error code picks the notice: the new path on success, the old path and the system's reason
  // otherwise.
  std::filesystem::rename(store.path, aside, ec);
  if (!ec)
    notices << "⚠️  Historique illisible, mis de côté : " << aside.string() << std::endl;
  else
    notices << "⚠️  Historique illisible (" << store.path.string() << ") : " << ec.message() << std::endl;
  return {};
}

void save_tx_history(const std::filesystem::path& path, const std::vector<WalletTx>& entries) {
  (void)write_restricted(path, json::to_pretty(entries), true);
}

bool add_history_entry(const TxStore& store, WalletTx entry) {
  std::vector<WalletTx> entries = load_tx_history(store);
  // The identifier alone decides, whatever the direction: once a transaction has a sent entry, a
  // received or change entry with the same tx_id is refused.
  for (const auto& e : entries)
    if (e.tx_id == entry.tx_id) return false;
  entries.push_back(std::move(entry));
  save_tx_history(store.path, entries);
  return true;
}

bool replace_sent_entry(const TxStore& store, const std::string& old_id, const std::string& new_id,
                        std::uint64_t fee) {
  std::vector<WalletTx> entries = load_tx_history(store);
  for (WalletTx& e : entries) {
    // The direction is tested as well, so an incoming entry that shares the identifier is left
    // alone. Amount, receiver, date and status of the matching entry stay as they were.
    if (e.tx_id != old_id || e.direction != TxDirection::Sent) continue;
    e.tx_id = new_id;
    e.fee = fee;
    save_tx_history(store.path, entries);
    return true;
  }
  return false;
}

// Outgoing money counts at once, incoming money only when confirmed. Received 100 confirmed,
// received 40 pending and sent 30 with fee 2 still pending give 100 - 32 = 68; the 40 shows up in
// pending_balance instead.
std::uint64_t available_balance(const std::vector<WalletTx>& entries) {
  // Signed and wide, so that more sent than received ends at 0 rather than wrapping.
  __int128 total = 0;
  for (const auto& e : entries) {
    const bool pending = is_pending(e);
    switch (e.direction) {
      case TxDirection::Sent:
        // The amount is widened before the fee is added, so the sum cannot wrap in 64 bits.
        total -= static_cast<__int128>(e.amount) + e.fee;
        break;
      // Mining entries count whatever their status, and pending_balance leaves them out, so no
      // reward is counted in both.
      case TxDirection::Mining:
        total += e.amount;
        break;
      case TxDirection::Received:
      case TxDirection::Change:
        if (!pending) total += e.amount;
        break;
    }
  }
  if (total < 0) return 0;
  return total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

// Holds exactly the incoming entries that available_balance leaves out. Pending sent entries do
// not appear here, as they are already deducted there.
std::uint64_t pending_balance(const std::vector<WalletTx>& entries) {
  std::uint64_t sum = 0;
  for (const auto& e : entries)
    if (is_pending(e) && (e.direction == TxDirection::Received || e.direction == TxDirection::Change))
      sum = add_sat(sum, e.amount);
  return sum;
}

std::uint64_t available_balance(const TxStore& store) { return available_balance(load_tx_history(store)); }
std::uint64_t pending_balance(const TxStore& store) { return pending_balance(load_tx_history(store)); }

// The amount excludes the fee: the balance subtracts both and the card adds them for its total.
WalletTx history_entry_sent(std::string tx_id, std::uint64_t amount, std::uint64_t fee, std::string receiver) {
  return new_entry(std::move(tx_id), TxDirection::Sent, amount, fee, std::move(receiver));
}

// The fee is zero because the receiver does not pay it, which also makes the card drop its fee and
// total lines.
WalletTx history_entry_incoming(std::string tx_id, std::uint64_t amount, std::string sender) {
  return new_entry(std::move(tx_id), TxDirection::Received, amount, 0, std::move(sender));
}

// Born confirmed with one confirmation, since the block is already known; the stored height lets
// update_confirmations raise the count as the chain grows.
WalletTx history_entry_other(std::string tx_id, std::uint64_t reward, std::uint64_t block_height) {
  WalletTx e = new_entry(std::move(tx_id), TxDirection::Mining, reward, 0, "coinbase");
  e.block_height = block_height;
  e.status = TxStatus{TxStatus::Confirmed{1}};
  return e;
}

std::string format_history_card(const WalletTx& e) {
  const std::string rule = repeat_text("─", 57);
  auto line = [](std::string_view label, std::string_view value) {
    return fmt::format("│ {}: {} │\n", label, pad_right(value, 47));
  };
  // The defaults are those of a sent entry, which is why that case below only breaks.
  const char* icon = "📤";
  const char* label = "Envoyé";
  switch (e.direction) {
    case TxDirection::Sent:
      break;
    case TxDirection::Received:
      icon = "📥";
      label = "Reçu";
      break;
    case TxDirection::Mining:
      icon = "⛏️ ";
      label = "Minage";
      break;
    case TxDirection::Change:
      icon = "🔄";
      label = "Change";
      break;
  }
  std::string out = "┌" + rule + "┐\n";
  out += fmt::format("│ {} {} │\n", icon, pad_right(label, 52));
  out += "├" + rule + "┤\n";
  out += line("Montant  ", fmt::format("{} ZPHR", e.amount));
  if (e.fee != 0) {
    out += line("Frais    ", fmt::format("{} ZPHR", e.fee));
    // Added in 128 bits, so a large amount plus its fee prints its true sum.
    out += line("Total    ", fmt::format("{} ZPHR", static_cast<unsigned __int128>(e.amount) + e.fee));
  }
  // Cut to the same 47 that the line helper pads to, so a long address or identifier does not push
  // the right border out.
  out += line("Adresse  ", first_bytes(e.address, 47));
  out += line("TX ID    ", first_bytes(e.tx_id, 47));
  out += line("Date     ", e.timestamp);
  if (const auto* c = std::get_if<TxStatus::Confirmed>(&e.status.value))
    out += line("Status   ", fmt::format("✅ Confirmé ({} conf.)", c->confirmations));
  else
    out += line("Status   ", "⏳ Pending");
  if (e.block_height) out += line("Bloc     ", fmt::format("#{}", *e.block_height));
  out += "└" + rule + "┘\n";
  return out;
}

void print_history(const WalletTx& entry, std::ostream& out) { out << format_history_card(entry); }

// Works in two steps per entry: a pending one found in the pool's included set becomes confirmed,
// then any confirmed one with a height gets its count refreshed. An entry confirmed in this pass
// goes through both, so the initial 1 is corrected at once when its block lies deeper.
void update_confirmations(const TxStore& store, std::uint64_t chain_height, std::ostream& out) {
  const std::vector<MempoolTx> pool = load_mempool();
  std::set<std::string> included;
  for (const auto& tx : pool)
    if (tx.claimed) included.insert(tx.tx_id);
  std::vector<WalletTx> entries = load_tx_history(store, out);
  // The block that holds a transfer, from the block file, read only when an entry needs it: the
  // tip can be far past it by the time the wallet looks.
  std::optional<std::map<std::string, std::uint64_t>> held_in;
  bool changed = false;
  for (auto& e : entries) {
    if (is_pending(e) && included.contains(e.tx_id)) {
      if (!held_in) {
        held_in.emplace();
        // Built at most once per call and kept for the later entries, so a history without newly
        // included transfers never pays for reading the blocks.
        for (const auto& [tx, index] : chain_activity_for_address(store.address).transfers) held_in->emplace(tx.tx_id, index);
      }
      const auto found = held_in->find(e.tx_id);
      // A transfer the block file does not list falls back to the given chain height, and thus
      // starts at one confirmation.
      e.block_height = found != held_in->end() ? found->second : chain_height;
      e.status = TxStatus{TxStatus::Confirmed{1}};
      changed = true;
      out << "✅ TX confirmée bloc #" << *e.block_height << " : " << first_bytes(e.tx_id, 16) << "...\n";
    }
    // Confirmations count from the tip: the including block is the first.
    auto* c = std::get_if<TxStatus::Confirmed>(&e.status.value);
    // Block 100 with the chain at 104 gives 104 - 100 + 1 = 5. The height comparison comes first
    // because the subtraction is unsigned and would wrap for a block above the tip. Comparing with
    // the stored count avoids rewriting the file when nothing moved.
    if (c && e.block_height && *e.block_height <= chain_height && c->confirmations != chain_height - *e.block_height + 1) {
      c->confirmations = chain_height - *e.block_height + 1;
      changed = true;
    }
  }
  if (changed) save_tx_history(store.path, entries);
}

std::vector<Transaction> scan_incoming_transfers(const std::string& address) {
  const TxStore store = history_path(address);
  std::set<std::string> known;
  for (const auto& e : load_tx_history(store)) known.insert(e.tx_id);
  std::vector<Transaction> found;
  // One hold of the pool lock from read to write: an admission by the embedded node meanwhile
  // would otherwise be lost by the save.
  MempoolFileLock lock;
  std::vector<MempoolTx> pool = mempool_load();
  bool marked = false;
  for (auto& tx : pool) {
    if (tx.receiver != address) continue;
    // A transfer already in the history, for instance one this wallet sent to itself, is marked as
    // seen but not returned, so it is not credited a second time.
    if (known.contains(tx.tx_id)) {
      tx.receiver_claimed = true;
      marked = true;
      continue;
    }
    if (tx.receiver_claimed) continue;
    found.push_back(mempool_tx_to_transaction(tx, 0));
    tx.receiver_claimed = true;
    marked = true;
  }
  if (marked) (void)mempool_save(pool);
  return found;
}

// The scan derives its own history path from `address`, while entries are written to `store`; both
// must name the same file, or the known-identifier check misses what is recorded here.
void check_incoming_transfers(const std::string& address, std::uint64_t& balance, const TxStore& store,
                              std::ostream& out) {
  const std::vector<Transaction> found = scan_incoming_transfers(address);
  if (!found.empty()) {
    out << "\n🔔 " << found.size() << " nouvelle(s) TX reçue(s) !\n";
    for (const auto& tx : found) {
      add_history_entry(store, history_entry_incoming(tx.tx_id, tx.amount, tx.sender_address));
      // The caller's running figure is raised in place, not recomputed from the history, and stops
      // at UINT64_MAX.
      balance = add_sat(balance, tx.amount);
      out << "💰 +" << tx.amount << " ZPHR de " << first_bytes(tx.sender_address, 20) << "...\n";
      log_activity("TX", fmt::format("Reçu {} ZPHR — TX: {}", tx.amount, tx.tx_id), out);
    }
    out << "💎 Solde disponible : " << balance << " ZPHR\n";
  }
  // Runs even when nothing arrived, since older entries still gain confirmations, and after the
  // additions, so a new transfer the pool already marks as included is confirmed in the same call.
  update_confirmations(store, load_chain_state().block_height, out);
}

}  // namespace corvane
