// The terminal wallet: the session built from an opened wallet, the menu loop with its 28 keys
// (a table other modules plug their entries into), the small entries, the sends (plain and
// maximum-privacy) and mining one block. It reads answers from a console (input and output
// streams), runs on a thread that may block, and never on an I/O thread of the runtime.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/chain/block_store.hpp"
#include "node/common/console.hpp"
#include "node/keys/keys.hpp"
#include "node/records/network.hpp"
#include "node/records/viewkey.hpp"
#include "node/wallet/broadcast.hpp"
#include "node/program/wallet_balance.hpp"
#include "node/wallet/tx_history.hpp"

namespace corvane {

// The login's prompt on standard input and output: a failed flush or read prints
// "failed to flush stdout: {}" / "failed to read stdin: {}" on standard error and gives "".
std::string prompt_line(std::string_view question);

struct WalletContext {
  Wallet keys;                     // with the cached balance
  std::vector<std::string> nodes;  // the Dandelion printout's node list
  std::uint64_t max_stem_hops = 2;
  TxStore history;
  BlockStore chain;  // the block list and its companion state cache
};

// Loads the history ("📂 {} transaction(s) dans l'historique"), sets the cached balance from it,
// fills the node list and draws the maximum stem length (2, 3 or 4).
WalletContext open_wallet_session(BlockStore chain, Wallet keys, std::ostream& out);

struct WalletMenu;
using MenuAction = std::function<void(WalletMenu&)>;

struct MenuEntry {
  char key;          // '0'-'9' or an upper-case letter
  std::string line;  // the line of the menu box
  MenuAction run;    // empty: the key answers "❌ Choix invalide" until a module plugs in
};

// The 28 entries in display order; keys A, C, K, L, M, N, O, P and R are left empty for the
// modules that own them (services, explorer and Tor screens).
std::vector<MenuEntry> wallet_menu_entries();
// Plugs an action into the entry of `key` (either case); false when no entry has that key.
bool set_menu_entry(std::vector<MenuEntry>& entries, char key, MenuAction action);

struct WalletMenuOptions {
  std::istream* in = nullptr;    // standard input when null
  std::ostream* out = nullptr;   // standard output when null
  std::filesystem::path wallet_path;
  // Where relays and the mining network steps run; the broadcast runtime when unset.
  std::optional<boost::asio::any_io_executor> runtime;
  // The node program's one-line status text; without it no status line is shown.
  std::function<std::string(const NodeStatus&)> format_node_status;
  // Entries of other modules, plugged in by key.
  std::vector<std::pair<char, MenuAction>> entries;
};

struct WalletMenu {
  WalletContext& ctx;
  MenuConsole& console;
  const WalletMenuOptions& options;
  std::ostream& out() { return console.out(); }
  std::string ask(std::string_view question) { return console.ask(question); }
};

// The loop until "0" or the end of input.
void run_wallet_cli(WalletContext& ctx, MenuConsole& console, const std::vector<MenuEntry>& entries,
                    const WalletMenuOptions& options);

// The hand-over from the login: builds the session from the opened wallet and the chain, runs the
// menu until the user leaves. The services' entries (A, K, L, M, O, P, R) are plugged in, then
// those of the options. The password is not needed and not kept.
void run_wallet_menu(Wallet wallet, BlockStore chain, WalletMenuOptions options);

// ---- pieces of the entries, shown here for their tests ----

struct FeeQuote {
  std::uint64_t slow, normal, fast;
};
FeeQuote fee_quote(std::uint64_t amount);
// An optional "+" and decimal digits within 64 bits.
std::optional<std::uint64_t> parse_whole_coins(std::string_view text);
// 65 >> (h / 210,000), 0 from 13,440,000 on, capped at what the supply still allows.
std::uint64_t current_block_reward(const ChainState& state);

std::string format_balance_box(std::uint64_t available, std::uint64_t pending, std::uint64_t confidential,
                               const ChainState& state);
std::string format_network_stats_box(const ChainState& state);
std::string format_menu_box(const std::vector<MenuEntry>& entries);
std::string format_privacy_score_box(std::uint64_t score, std::uint64_t max);
std::uint64_t privacy_score(std::size_t parts, std::size_t decoys);

void dandelion_propagate(std::ostream& out, const std::vector<std::string>& nodes, std::uint64_t max_stem_hops,
                         std::string_view tx_id);
std::vector<std::uint64_t> split_amount(std::ostream& out, std::uint64_t amount, std::size_t parts);
std::vector<std::uint64_t> decoy_amounts(std::ostream& out, std::uint64_t amount, std::size_t count);

// The entries that move coins.
void menu_send(WalletMenu& menu);
void send_max_privacy(WalletMenu& menu);
void menu_mine(WalletMenu& menu);
// Entry 9's audit figures: the stealth outputs of the local chain that pay the key's owner (found
// with its scan secret), by transaction, and their total; the outputs of the owner's own migrations
// are left out. Zeros for an expired key.
struct ViewKeyReport {
  std::uint64_t transactions = 0;
  std::uint64_t total = 0;
};
ViewKeyReport viewkey_report(const ViewKey& key, std::uint64_t now);
// Entry I: a pending transfer of this wallet signed again with a higher fee.
void menu_replace_fee(WalletMenu& menu);

}  // namespace corvane
