// The interactive program's path: the start banner and tokenomics box, the wallet login, the
// network (the embedded node, or a one-shot sync from the seeds when the embedded node is off), a
// short wait for a first peer, and the hand-over to the terminal wallet's menu.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "node/chain/block_store.hpp"
#include "node/common/settings.hpp"
#include "node/p2p/node_context.hpp"
#include "node/program/console.hpp"
#include "node/program/login.hpp"
#include "node/program/wallet_menu.hpp"

namespace corvane {

// The wait for a first outbound peer: at most `rounds` pauses.
struct StatusWait {
  int rounds = 8;
  std::chrono::milliseconds pause = std::chrono::milliseconds(500);
};

// The menu entries this program adds to the terminal wallet's: the block explorer (C) and the
// simulated Tor screens (N).
std::vector<std::pair<char, MenuAction>> program_menu_entries();

// Runs the terminal wallet's menu on standard input for the logged-in wallet; returns when the user
// leaves it.
void enter_wallet_menu(const BlockStore& chain, LoginResult login, boost::asio::any_io_executor workers);

// Returns when the login fails or the user leaves the menu.
boost::asio::awaitable<void> run_interactive(NodeSettings settings, boost::asio::any_io_executor workers,
                                             LineInput& input, const Console& console, StatusWait wait = {});

}  // namespace corvane
