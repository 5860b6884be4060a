/*
 * Sends signed confidential transactions to a node and keeps a history file per wallet of what
 * became of them. A first broadcast goes through the local pool, is recorded as under way, is
 * sent, and is recorded again with the node's answer. A later pass walks that history against the
 * pool and the chain, resends what has had no answer and closes entries that have been missing
 * from both for too long. The history file outlives the process; the resend pace and the missing
 * and mined notes do not. One mutex guards those notes and is released before each wait.
 */
#include "engine/broadcast.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "engine/blocking.hpp"
#include "engine/env.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/p2p/sync.hpp"
#include "node/pools/confpool.hpp"
#include "node/privacy/txid.hpp"

namespace nimbo {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using corvane::NodeMessage;

namespace {

// Requests and addresses are named before each wait: g++ 12 may destroy temporaries of an awaited
// call twice.

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Nothing when the file cannot be opened or a read fails; an empty file gives an empty string, so
// the two cases stay apart.
std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::uint64_t tx_fee(const corvane::ConfTx& tx) {
  return tx.is_transfer() ? std::get<corvane::TransferTx>(tx.body).fee : std::get<corvane::MigrationTx>(tx.body).fee;
}

// accepted has three states: true and false are the node's verdict, and empty means no verdict
// yet, which keeps the transaction due for resending.
struct Outcome {
  std::optional<bool> accepted;
  std::string message;
};

// Only a TxAck settles the matter. Silence and an answer of another kind both leave accepted
// empty, so neither counts as a refusal.
Outcome outcome_of(const std::optional<NodeMessage>& answer, const std::string& node_addr) {
  if (!answer)
    return {std::nullopt, "Nœud " + node_addr + " injoignable : la transaction reste dans le pool local et sera renvoyée."};
  if (auto* ack = std::get_if<NodeMessage::TxAck>(&answer->value)) {
    if (ack->accepted) return {true, "Acceptée par le nœud."};
    return {false, "Refusée par le nœud."};
  }
  return {std::nullopt, "Réponse inattendue du nœud."};
}

}  // namespace

fs::path sent_history_path(std::string_view account_address) {
  return engine_data_dir() / ("nw_sent_" + corvane::first_chars(account_address, 20) + ".json");
}

std::string write_sent_entries(const std::vector<SentEntry>& entries) { return corvane::json::to_pretty(entries); }

Result<std::vector<SentEntry>> read_sent_entries(std::string_view text) {
  return corvane::json::from_json<std::vector<SentEntry>>(text);
}

// A missing, unreadable or unparsable file reads as an empty history, and the file is left as it
// is.
std::vector<SentEntry> load_sent_history(const OpenWallet& wallet) {
  auto text = read_whole(sent_history_path(wallet.keys.address));
  if (!text) return {};
  auto entries = read_sent_entries(*text);
  return entries ? std::move(*entries) : std::vector<SentEntry>{};
}

// Rewrites the whole list with this entry at the end. An older entry with the same id is replaced,
// so a transaction recorded as under way and again with its answer appears once.
void append_sent_entry(const OpenWallet& wallet, const SentEntry& entry) {
  const fs::path path = sent_history_path(wallet.keys.address);
  std::vector<SentEntry> list;
  if (auto text = read_whole(path)) {
    auto entries = read_sent_entries(*text);
    if (entries) {
      list = std::move(*entries);
    } else {
      // Kept aside rather than lost under the new list.
      std::error_code ec;
      fs::rename(path, path.string() + ".corrupt." + std::to_string(unix_now()), ec);
    }
  }
  std::erase_if(list, [&](const SentEntry& e) { return e.tx_id == entry.tx_id; });
  list.push_back(entry);
  (void)write_private_file(path, write_sent_entries(list));
}

// Fails only when the local pool does not take the transaction. With an unreachable node the call
// still succeeds, with accepted empty, because the pooled transaction can be resent later.
asio::awaitable<Result<BroadcastResult>> broadcast_signed_tx(const OpenWallet& wallet, corvane::ConfTx tx,
                                                             std::string kind, std::uint64_t amount,
                                                             std::string recipient, std::string node_addr) {
  const std::string id = corvane::conf_txid(tx);
  // Captures a copy, since tx itself is still needed for the fee and the message below.
  auto admit = [tx] { return corvane::confpool_admit(tx); };
  auto admitted = co_await detail::on_blocking_pool(std::move(admit));
  // An exception during admission is turned into a refusal, so nothing is recorded or sent.
  corvane::ConfAdmission admission =
      admitted ? std::move(*admitted) : corvane::ConfAdmission::refused("admission interrompue : " + admitted.error());
  // Returns before the history is touched, so an entry already kept for this transaction keeps its
  // state.
  if (admission.kind == corvane::ConfAdmission::Kind::already_pooled)
    co_return platform::fail("Transaction refusée par la validation locale : transaction deja dans le pool local");
  if (admission.kind == corvane::ConfAdmission::Kind::refused)
    co_return platform::fail("Transaction refusée par la validation locale : " + admission.message);

  SentEntry entry{id, std::move(kind), amount, tx_fee(tx), std::move(recipient), unix_now(), std::nullopt,
                  std::string(kUnderWay)};
  // Recorded before the send: if the process ends during the wait, the history still holds an
  // entry without a verdict, which resend_unanswered picks up.
  append_sent_entry(wallet, entry);
  // tx is moved away here, so its id and fee had to be taken earlier.
  NodeMessage request1{NodeMessage::NewConfTx{std::move(tx)}};
  std::string target1 = node_addr;
  auto answer = co_await corvane::send_message(std::move(target1), std::move(request1));
  Outcome o = outcome_of(answer, node_addr);
  entry.node_accepted = o.accepted;
  entry.node_message = o.message;
  append_sent_entry(wallet, entry);
  co_return BroadcastResult{id, o.accepted, o.message};
}

// Walks the whole chain under its lock and recomputes the id of each confidential transaction, so
// it belongs on the blocking pool.
std::vector<std::string> chain_tx_ids(corvane::SharedChain& chain) {
  std::vector<std::string> ids;
  try {
    auto guard = chain.lock();
    for (const corvane::MinedBlock& b : guard.blocks()) {
      for (const corvane::ConfTx& t : b.conf_txs) ids.push_back(corvane::conf_txid(t));
      for (const corvane::Transaction& t : b.transactions) ids.push_back(t.tx_id);
    }
  } catch (const corvane::PoisonedLock&) {
    // A poisoned lock gives an empty list rather than a partial one.
    ids.clear();
  }
  return ids;
}

namespace {
// Resends of one unanswered transaction in this process: when the next one is due.
struct ResendPace {
  // due starts at 0, so a new record holds nothing back.
  int resends = 0;
  std::int64_t due = 0;
};
// Guards g_pace, g_missing_since and g_seen_mined.
std::mutex g_pace_mutex;
std::map<std::string, ResendPace> g_pace;
// Sent transactions seen neither on the chain copy nor in the pool: since when (Unix seconds).
std::map<std::string, std::int64_t> g_missing_since;
// Sent transactions seen on the chain copy, so that later ticks need not look for them again.
std::set<std::string> g_seen_mined;

// The stop is marked by the entry's text, not by a verdict, so it is kept in the history file and
// survives a restart.
bool resends_stopped(const SentEntry& e) { return e.node_message == kResendsStopped; }
bool waits_for_answer(const SentEntry& e) { return !e.node_accepted && !resends_stopped(e); }
// True for an accepted entry and for one without a verdict: comparing the optional with false
// excludes only a refusal. It reads g_seen_mined, so the caller holds g_pace_mutex.
bool may_confirm(const SentEntry& e) { return e.node_accepted != false && !g_seen_mined.contains(e.tx_id); }
}  // namespace

// The wait before the given resend: none for the first, kFirstResendDelay for the second, twice
// that for the third, four times for the fourth, up to kLongestResendDelay. Capping the doublings
// at 20 bounds the shift for large counts.
std::int64_t resend_delay(int resends) {
  if (resends <= 1) return 0;
  const int doublings = std::min(resends - 2, 20);
  return std::min<std::int64_t>(kFirstResendDelay << doublings, kLongestResendDelay);
}

asio::awaitable<std::vector<BroadcastResult>> resend_unanswered(const OpenWallet& wallet, corvane::BlockStore chain,
                                                                std::string node_addr, std::int64_t now) {
  std::vector<SentEntry> history = load_sent_history(wallet);
  std::vector<BroadcastResult> sent;
  {
    // Entries that no longer wait (answered, mined, dropped) take their pace with them.
    std::set<std::string> waiting, open;
    std::lock_guard lock(g_pace_mutex);
    for (const SentEntry& e : history) {
      // waiting holds what may be resent; open is wider and also holds accepted and stopped
      // entries, which are still watched until they are mined or dropped.
      if (waits_for_answer(e)) waiting.insert(e.tx_id);
      if (may_confirm(e)) open.insert(e.tx_id);
    }
    std::erase_if(g_pace, [&](const auto& p) { return !waiting.contains(p.first); });
    std::erase_if(g_missing_since, [&](const auto& p) { return !open.contains(p.first); });
    // With nothing open, the pool and the whole chain need not be read.
    if (open.empty()) co_return sent;
  }
  // The pool before the chain: a mined transaction leaves the pool only after it is on the chain,
  // so it is never missing from both.
  auto read = [chain] {
    std::vector<corvane::PoolEntry> pool = corvane::confpool_load();
    std::vector<std::string> ids = chain_tx_ids(*chain.chain);
    return std::make_pair(std::set<std::string>(ids.begin(), ids.end()), std::move(pool));
  };
  auto known = co_await detail::on_blocking_pool(std::move(read));
  // A failed read ends the pass without marking anything, so it is not mistaken for transactions
  // that have gone missing.
  if (!known) co_return sent;
  auto& [in_chain, pool] = *known;
  for (SentEntry entry : history) {
    {
      std::lock_guard lock(g_pace_mutex);
      if (!may_confirm(entry)) continue;
      if (in_chain.count(entry.tx_id) != 0) {
        g_seen_mined.insert(entry.tx_id);
        g_missing_since.erase(entry.tx_id);
        continue;
      }
    }
    auto pooled = std::find_if(pool.begin(), pool.end(), [&](const corvane::PoolEntry& p) { return p.tx_id == entry.tx_id; });
    if (pooled == pool.end()) {
      // Dropped from the pool at a new tip (spent elsewhere, invalid there, too old): it cannot
      // confirm any more, and its coins are free again.
      bool dropped = false;
      {
        std::lock_guard lock(g_pace_mutex);
        // emplace keeps a time that is already there, so since is the first pass that missed the
        // transaction. First missed at 1000, it counts as dropped once now reaches 1000 +
        // kDroppedAfter.
        const std::int64_t since = g_missing_since.emplace(entry.tx_id, now).first->second;
        dropped = now - since >= kDroppedAfter;
        if (dropped) {
          g_missing_since.erase(entry.tx_id);
          g_pace.erase(entry.tx_id);
        }
      }
      if (dropped) {
        // The false verdict makes may_confirm fail, so later passes leave this entry alone.
        entry.node_accepted = false;
        entry.node_message = std::string(kNoLongerConfirmable);
        append_sent_entry(wallet, entry);
      }
      // Also taken while the entry is only missing for now: the transaction body comes from the
      // pool, so there is nothing to resend.
      continue;
    }
    {
      std::lock_guard lock(g_pace_mutex);
      // Back in the pool, so a later absence is timed from its own start.
      g_missing_since.erase(entry.tx_id);
      if (!waits_for_answer(entry)) continue;
      auto pace = g_pace.find(entry.tx_id);
      // An entry without a pace record is due at once; otherwise it waits for its time.
      if (pace != g_pace.end() && pace->second.due > now) continue;
    }
    NodeMessage request2{NodeMessage::NewConfTx{pooled->tx}};
    std::string target2 = node_addr;
    auto answer = co_await corvane::send_message(std::move(target2), std::move(request2));
    Outcome o = outcome_of(answer, node_addr);
    // Each attempt is reported, including those that brought no verdict.
    sent.push_back(BroadcastResult{entry.tx_id, o.accepted, o.message});
    if (!o.accepted) {
      // Still no answer: the entry keeps its text and waits longer each time, up to a bound.
      int resends = 0;
      {
        std::lock_guard lock(g_pace_mutex);
        ResendPace& pace = g_pace[entry.tx_id];
        // Copied out because the record may be erased two lines down and the count is used after
        // the lock is released. After the first resend the count is 1, and resend_delay(2) gives
        // kFirstResendDelay.
        resends = ++pace.resends;
        pace.due = now + resend_delay(resends + 1);
        if (resends >= kMaxResends) g_pace.erase(entry.tx_id);
      }
      if (resends >= kMaxResends) {
        // node_accepted stays empty, so resending ends here while the entry is still checked
        // against the chain and the pool.
        entry.node_message = std::string(kResendsStopped);
        append_sent_entry(wallet, entry);
      }
      continue;
    }
    {
      std::lock_guard lock(g_pace_mutex);
      g_pace.erase(entry.tx_id);
    }
    // Reached only with a verdict, accepted or refused; both end the resending.
    entry.node_accepted = o.accepted;
    entry.node_message = o.message;
    append_sent_entry(wallet, entry);
  }
  co_return sent;
}

}  // namespace nimbo
