/*
 * Takes the program from its start banner to the wallet menu. `run_interactive` logs the user in,
 * loads the block store, starts the network in one of two ways, then passes the store and the
 * login to `enter_wallet_menu`. A failed login or an unreadable store ends the run before any
 * network work, while an embedded node that fails to start does not keep the user from the menu.
 * Network tasks are given the `workers` executor, because the menu occupies the calling thread
 * until the user leaves it.
 */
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
#include "node/program/explorer_views.hpp"
#include "node/program/startup_texts.hpp"
#include "node/program/tor_screens.hpp"

namespace corvane {

// Pairs a menu key with its action. The actions capture nothing and reach the chain and the
// console through the menu passed to them, so the list can be built before the menu exists.
std::vector<std::pair<char, MenuAction>> program_menu_entries() {
  std::vector<std::pair<char, MenuAction>> entries;
  entries.emplace_back('C', [](WalletMenu& menu) { menu.out() << block_explorer_text(*menu.ctx.chain.chain); });
  entries.emplace_back('N', [](WalletMenu& menu) {
    // A fresh simulated network on every visit, dropped when the entry ends.
    TorNetwork tor = tor_default_relays();
    menu.out() << "\n🧅 ZEPHYRIUM TOR NETWORK\n";
    menu.out() << "  1. Activer  2. Status  3. Renouveler circuit\n";
    const std::string choice = menu.ask("Choix : ");
    std::string printed;
    if (choice == "1") {
      auto circuit = tor_build_circuit(tor.relays, printed);
      // The text in `printed` is shown before the result is tested, so the steps of a failed
      // attempt are seen too.
      menu.out() << printed;
      if (circuit) {
        tor.circuit = std::move(circuit);
        tor.connected = true;
        menu.out() << "✅ Tor activé — IP protégée !\n";
      } else {
        menu.out() << "❌ Impossible d'activer Tor\n";
      }
      menu.out() << tor_status_text(tor);
    } else if (choice == "2") {
      menu.out() << tor_status_text(tor);
    } else if (choice == "3") {
      menu.out() << "\n🔄 Renouvellement du circuit Tor...\n";
      auto circuit = tor_build_circuit(tor.relays, printed);
      menu.out() << printed;
      // A failed renewal adds no message of its own; only the text from the attempt is shown.
      if (circuit) {
        tor.circuit = std::move(circuit);
        menu.out() << "✅ Nouveau circuit actif !\n";
      }
    } else {
      menu.out() << "❌ Invalide\n";
    }
  });
  return entries;
}

void enter_wallet_menu(const BlockStore& chain, LoginResult login, asio::any_io_executor workers) {
  WalletMenuOptions options;
  options.wallet_path = login.wallet_path;
  options.runtime = std::move(workers);
  options.format_node_status = format_node_status;
  options.entries = program_menu_entries();
  // The password is not needed past the login: it is wiped here, before the menu runs.
  login.password = Secret();
  // The wallet and the options are moved out, so the steps that read or fill them must stay above
  // this call.
  run_wallet_menu(std::move(login.wallet), chain, std::move(options));
}

// `settings` is taken by value and lives in the coroutine, but `input` and `console` are
// references and must outlive it, across each suspension.
asio::awaitable<void> run_interactive(NodeSettings settings, asio::any_io_executor workers, LineInput& input,
                                      const Console& console, StatusWait wait) {
  console.out(start_banner_text());
  console.out(tokenomics_text());
  console.say("");
  console.say(std::string("⚙️  ") + kCoinName + " v" + kCoinVersion + " démarrage...");
  console.say("");
  activity_log_init(false);

  // Comes before the store and the network, so a failed login leaves both untouched.
  auto login = co_await run_wallet_login(input, console, settings);
  if (!login) co_return;

  console.say("");
  console.say("🌐 Démarrage du réseau...");
  install_chain_pools();
  BlockStore store;
  try {
    // Only an unreadable store is handled here; another exception leaves the coroutine and reaches
    // its caller.
    store = load_block_store();
  } catch (const BlockStoreUnreadable& e) {
    console.complain(std::string(e.what()) + ". The node does not start: the file would be overwritten.");
    co_return;
  }
  install_node_services(settings, workers, store);

  if (settings.no_node) {
    console.say("Noeud embarque desactive (ZEPHYRIUM_NO_NODE) : synchronisation ponctuelle depuis les seeds.");
    // Awaited, so the menu opens only after this first sync; the loop started below then carries
    // on in the background, with nobody waiting for its result.
    const std::uint64_t imported = co_await sync_with_peers(store, seed_peers());
    console.say("Sync P2P : " + std::to_string(imported) + " bloc(s) importe(s)");
    asio::co_spawn(workers, background_sync_loop(store), asio::detached);
  } else if (auto state = start_embedded_node(store, read_embedded_node_options(settings), workers); !state) {
    console.complain("⚠️  Noeud embarque non demarre : " + state.error() + " (le wallet fonctionne quand meme)");
  } else {
    start_node_mesh(state->context, false, workers);
    // With the default values this waits at most 8 times 500 ms, 4 seconds, and stops early at the
    // first outbound peer. The timer suspends the coroutine instead of blocking its thread.
    for (int i = 0; i < wait.rounds; ++i) {
      asio::steady_timer timer(co_await asio::this_coro::executor, wait.pause);
      co_await timer.async_wait(asio::use_awaitable);
      auto snap = node_status_snapshot();
      if (snap && snap->outbound.value > 0) break;
    }
    // Takes a new snapshot, since the loop may have run out without a peer or not run at all;
    // without a snapshot no status is printed.
    if (auto snap = node_status_snapshot()) console.say(format_node_status(*snap));
  }

  console.say("");
  console.say(std::string("✅ ") + kCoinName + " opérationnel !");
  console.say("");
  // An ordinary blocking call, not an awaited one: the thread running this coroutine stays in the
  // menu, so background work needs other threads serving `workers`.
  enter_wallet_menu(store, std::move(*login), workers);
}

}  // namespace corvane
