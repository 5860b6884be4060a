// Taking a signed confidential transaction (a transfer, or a migration of the wallet's public
// account) to the network: admission to the engine's own confidential pool, the wallet's sent
// history written before and after NewConfTx, the node's answer as the outcome, and the later
// resend of transactions whose node never answered.
//
// The sent history is "nw_sent_" + the first 20 characters of the account address + ".json" in the
// engine's data folder: a JSON array of SentEntry indented by two spaces, written as a private
// file. It has no lock of its own: the backend holds the open-wallet lock around every write.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/wallet_files.hpp"
#include "node/chain/block_store.hpp"
#include "node/json/record.hpp"
#include "node/records/conf_tx.hpp"

namespace nimbo {

// One sent transaction.
struct SentEntry {
  std::string tx_id;
  std::string kind;  // "envoi" or "migration"
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;  // the fee written in the transaction
  std::string to;         // the recipient as typed (for a migration, the wallet's own stealth address)
  std::int64_t created_at = 0;  // Unix seconds
  // true accepted, false refused, none while under way or without an answer of the expected kind.
  std::optional<bool> node_accepted;
  std::string node_message;  // "Diffusion…" while under way, then the outcome text
  bool operator==(const SentEntry&) const = default;
};

constexpr auto json_record(corvane::json::Tag<SentEntry>) {
  using corvane::json::field;
  return corvane::json::record("SentEntry", field("tx_id", &SentEntry::tx_id), field("kind", &SentEntry::kind),
                               field("amount", &SentEntry::amount), field("fee", &SentEntry::fee),
                               field("to", &SentEntry::to), field("created_at", &SentEntry::created_at),
                               field("node_accepted", &SentEntry::node_accepted).optional(),
                               field("node_message", &SentEntry::node_message).defaulted());
}

// The answer of a broadcast.
struct BroadcastResult {
  std::string tx_id;
  std::optional<bool> node_accepted;
  std::string message;
  bool operator==(const BroadcastResult&) const = default;
};

inline constexpr std::string_view kUnderWay = "Diffusion…";

std::filesystem::path sent_history_path(std::string_view account_address);
// Missing, unreadable or not an array of SentEntry: an empty list.
std::vector<SentEntry> load_sent_history(const OpenWallet& wallet);
// Replaces every entry of the same tx_id by this one, at the end, and rewrites the file. A file
// that does not parse is first renamed "{name}.corrupt.{unix seconds}". A failed write is ignored.
void append_sent_entry(const OpenWallet& wallet, const SentEntry& entry);
// The file's text and its reader.
std::string write_sent_entries(const std::vector<SentEntry>& entries);
Result<std::vector<SentEntry>> read_sent_entries(std::string_view text);

// Admits the transaction to the engine's confidential pool (refused: "Transaction refusée par la
// validation locale : {why}", nothing recorded or sent), records it under way, sends NewConfTx to
// the node (8 s for the answer) and records the outcome. A refusal or a silent node is an answer.
boost::asio::awaitable<Result<BroadcastResult>> broadcast_signed_tx(const OpenWallet& wallet, corvane::ConfTx tx,
                                                                    std::string kind, std::uint64_t amount,
                                                                    std::string recipient, std::string node_addr);

inline constexpr std::string_view kResendsStopped =
    "Sans réponse du nœud après 12 renvois : la transaction n'est plus renvoyée.";
inline constexpr int kMaxResends = 12;
inline constexpr std::string_view kNoLongerConfirmable =
    "Abandonnée : la transaction ne peut plus être confirmée, ses fonds sont de nouveau disponibles.";
// Seconds a sent transaction may be missing from both the chain copy and the pool before it is
// taken as dropped: a reorganisation takes it off the chain a moment before giving it back.
inline constexpr std::int64_t kDroppedAfter = 10;
inline constexpr std::int64_t kFirstResendDelay = 3;      // seconds
inline constexpr std::int64_t kLongestResendDelay = 1200;  // at most three resends an hour

// Seconds to wait before resend number `resends` (1 is the first): none, then 3 s doubling up to
// 20 minutes.
std::int64_t resend_delay(int resends);

// Sends again every sent entry that has no node answer yet, is not in the chain copy and is still
// in the engine's confidential pool, and records the new outcome of each that the node answered
// (true or false). A resend that still gets no answer waits longer before the next (resend_delay,
// counted from `now`, Unix seconds); after kMaxResends the entry says kResendsStopped and is no
// longer sent. A sent entry not refused that stays missing from both the chain copy and the pool
// for kDroppedAfter seconds can no longer confirm: it is recorded as refused, kNoLongerConfirmable,
// so that its amount is no longer outgoing. For the backend's refresh tick, under the open-wallet
// lock. Answers the results of the transactions it sent.
boost::asio::awaitable<std::vector<BroadcastResult>> resend_unanswered(const OpenWallet& wallet,
                                                                       corvane::BlockStore chain,
                                                                       std::string node_addr, std::int64_t now);

// The identifiers of every transaction in the chain copy (confidential and transparent); none
// when the chain lock is poisoned.
std::vector<std::string> chain_tx_ids(corvane::SharedChain& chain);

}  // namespace nimbo
