#include "node/program/interactive.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "node/p2p/embedded_node.hpp"
#include "node/p2p/peer_book.hpp"
#include "node/p2p/sync.hpp"
#include "node/p2p/sync_tasks.hpp"
#include "node/pools/chain_pools_link.hpp"
#include "node/program/server_mode.hpp"
#include "node/program/startup_texts.hpp"

namespace corvane {

void enter_wallet_menu(const BlockStore&, LoginResult, LineInput&, const Console& console) {
  // The terminal wallet's menu takes the session here once this program carries it.
  console.say("⚠️  Le menu du portefeuille n'est pas disponible dans cette version : le wallet est pret, le "
              "programme s'arrete.");
}

asio::awaitable<void> run_interactive(NodeSettings settings, asio::any_io_executor workers, LineInput& input,
                                      const Console& console, StatusWait wait) {
  console.out(start_banner_text());
  console.out(tokenomics_text());
  console.say("");
  console.say(std::string("⚙️  ") + kCoinName + " v" + kCoinVersion + " démarrage...");
  console.say("");
  activity_log_init(false);

  auto login = co_await run_wallet_login(input, console, settings);
  if (!login) co_return;

  console.say("");
  console.say("🌐 Démarrage du réseau...");
  install_chain_pools();
  BlockStore store = load_block_store();
  install_node_services(settings, workers, store);

  if (settings.no_node) {
    console.say("Noeud embarque desactive (ZEPHYRIUM_NO_NODE) : synchronisation ponctuelle depuis les seeds.");
    const std::uint64_t imported = co_await sync_with_peers(store, seed_peers());
    console.say("Sync P2P : " + std::to_string(imported) + " bloc(s) importe(s)");
    asio::co_spawn(workers, background_sync_loop(store), asio::detached);
  } else if (auto state = start_embedded_node(store, read_embedded_node_options(settings), workers); !state) {
    console.complain("⚠️  Noeud embarque non demarre : " + state.error() + " (le wallet fonctionne quand meme)");
  } else {
    start_node_mesh(state->context, false);
    for (int i = 0; i < wait.rounds; ++i) {
      asio::steady_timer timer(co_await asio::this_coro::executor, wait.pause);
      co_await timer.async_wait(asio::use_awaitable);
      auto snap = node_status_snapshot();
      if (snap && snap->outbound.value > 0) break;
    }
    if (auto snap = node_status_snapshot()) console.say(format_node_status(*snap));
  }

  console.say("");
  console.say(std::string("✅ ") + kCoinName + " opérationnel !");
  console.say("");
  enter_wallet_menu(store, std::move(*login), input, console);
}

}  // namespace corvane
