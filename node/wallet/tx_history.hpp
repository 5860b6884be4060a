// The terminal wallet's history of one address (txhistory_{letters and digits}.json in the data
// directory): the entries it sent, received and mined, the balances derived from them, the entry
// card, the confirmations taken from the transparent pool, and the check for incoming transfers.
#pragma once
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "node/records/transaction.hpp"
#include "node/records/wallet.hpp"

namespace corvane {

struct TxStore {
  std::string address;
  std::filesystem::path path;
};

// "txhistory_" + the first 20 letters and digits of the address + ".json" in the data directory.
TxStore history_path(const std::string& address);

// Entries in the order they were added; a missing or unreadable file gives none. A file that does
// not parse is moved aside as "{name}.corrupt.{unix seconds}" (and `notices` is told) so that the
// next save cannot overwrite what the balance was derived from.
std::vector<WalletTx> load_tx_history(const TxStore& store);
std::vector<WalletTx> load_tx_history(const TxStore& store, std::ostream& notices);
// Writes the whole list, owner-only from the start; a failed write is not reported.
void save_tx_history(const std::filesystem::path& path, const std::vector<WalletTx>& entries);
// False (and nothing written) when an entry with the same tx_id is already there.
bool add_history_entry(const TxStore& store, WalletTx entry);
// The sent entry `old_id` takes the identifier and fee of the transfer that replaced it in the pool;
// false when there is no such entry.
bool replace_sent_entry(const TxStore& store, const std::string& old_id, const std::string& new_id,
                        std::uint64_t fee);

// Balances of a list (the store versions load the file afresh).
std::uint64_t available_balance(const std::vector<WalletTx>& entries);
std::uint64_t pending_balance(const std::vector<WalletTx>& entries);
std::uint64_t available_balance(const TxStore& store);
std::uint64_t pending_balance(const TxStore& store);

WalletTx history_entry_sent(std::string tx_id, std::uint64_t amount, std::uint64_t fee, std::string receiver);
WalletTx history_entry_incoming(std::string tx_id, std::uint64_t amount, std::string sender);
WalletTx history_entry_other(std::string tx_id, std::uint64_t reward, std::uint64_t block_height);

// The card of one entry, every line ended by a line break.
std::string format_history_card(const WalletTx& entry);
void print_history(const WalletTx& entry, std::ostream& out);

// Pending entries whose transaction the pool marks as included become confirmed at `chain_height`.
void update_confirmations(const TxStore& store, std::uint64_t chain_height, std::ostream& out);

// Pool transfers to `address` that neither the history nor an earlier scan has seen, in pool order;
// each is marked receiver_claimed in the pool (load, mark and save under the pool-file lock).
std::vector<Transaction> scan_incoming_transfers(const std::string& address);

// Records the new incoming transfers in the history, raises `balance`, prints and logs them, then
// refreshes confirmations against the chain state's height.
void check_incoming_transfers(const std::string& address, std::uint64_t& balance, const TxStore& store,
                              std::ostream& out);

}  // namespace corvane
