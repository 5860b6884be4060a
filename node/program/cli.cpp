/*
 * Runs the program's commands: chain explorer, node probes, peer listing, headless node and local
 * web interface. run_command picks the branch from the word after the program name, and each
 * branch prints through the shared Console and returns an outcome with an exit code. With no word,
 * or with --no-node, a default outcome goes back to the caller instead. CommandOptions carries the
 * default address and the time limits of the network requests. The node command is the one that
 * loops without end once it has started.
 */
#include "node/program/cli.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "node/chain/chain_summary.hpp"
#include "node/common/unicode_text.hpp"
#include "node/json/record.hpp"
#include "node/p2p/embedded_node.hpp"
#include "node/p2p/node_status.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/pools/chain_pools_link.hpp"
#include "node/pools/pool_io.hpp"
#include "node/privacy/orderings.hpp"
#include "node/program/explorer_views.hpp"
#include "node/program/instance_lock.hpp"
#include "node/program/interactive.hpp"
#include "node/program/server_mode.hpp"
#include "node/program/startup_texts.hpp"
#include "node/web/server.hpp"

namespace corvane {
namespace {

// Matches whole words exactly, with case counting, so "Block" is not "block".
bool one_of(std::string_view w, std::initializer_list<std::string_view> words) {
  for (auto x : words)
    if (w == x) return true;
  return false;
}

bool is_explorer_word(std::string_view w) {
  return one_of(w, {"explore", "explorer", "chain", "info", "blocks", "block", "tx"});
}

// Each item is passed through terminal_safe because the lists hold addresses reported by other
// nodes; the separator is added as given. An empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) s += sep;
    s += terminal_safe(items[i]);
  }
  return s;
}

// The data directory as the user gave it, for labels.
std::string data_dir_label() { return node_settings()->data_dir.string(); }

// Suspends only this coroutine on a timer of its own executor, leaving the thread free for other
// work.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The reply's kind and fields, for the "Reponse inattendue" lines.
std::string diagnostic(const NodeMessage& m) { return terminal_safe(json::debug_text(m)); }

// Holds references only, so the console and options must outlive run; run_command keeps the
// options in its coroutine frame and awaits run to its end.
struct Explorer {
  const Console& console;
  const CommandOptions& options;

  CommandOutcome failed(const std::string& error) const {
    console.err(explorer_fail_text(error));
    return {true, 1};
  }

  void print_rows(const std::vector<MinedBlock>& blocks) const {
    console.out(block_table_header());
    // Walks the list backwards, so the last block of the list heads the table.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) console.out(block_row(*it));
  }

  // Settles the source first, then serves each word in its own branch; tx has no test of its own
  // and is what remains at the end. A failed read gives exit code 1.
  asio::awaitable<CommandOutcome> run(std::string word, std::vector<std::string> rest) const {
    SourceArgs split = explorer_source(rest);
    // Checked before any request, so a missing argument costs no network wait; exit code 2 sets
    // wrong usage apart from a failed lookup.
    if ((word == "tx" || word == "block") && split.positional.empty()) {
      console.complain("Usage : " + word + " <" + (word == "tx" ? "TX_ID" : "HAUTEUR|HASH") +
                       "> [HOST:PORT | --offline]");
      co_return CommandOutcome{true, 2};
    }
    ExplorerSource source = split.source;
    // Without a source, the default node is pinged and any reply counts, not just a Pong. If none
    // comes, the local data is read instead and the user is told, since it may differ from what a
    // node would show.
    if (source.kind == ExplorerSource::unset) {
      auto probe = co_await request_peer(options.default_node, NodeMessage{NodeMessage::Ping{}},
                                         options.explorer.connect, options.explorer.answer);
      if (probe) {
        source = {ExplorerSource::node, options.default_node};
      } else {
        console.say("(noeud " + options.default_node +
                    " injoignable : lecture hors ligne du dossier de donnees local)");
        source = {ExplorerSource::offline, {}};
      }
    }
    // Taken after the fallback, so the label names the source really used.
    const std::string label = source_label(source);
    const auto& pos = split.positional;
    const auto& t = options.explorer;

    if (word == "chain" || word == "info" || word == "explore" || word == "explorer") {
      auto summary = co_await fetch_chain_summary(source, t);
      if (!summary) co_return failed(summary.error());
      console.out(chain_summary_text(*summary, label, unix_now_ms()));
      // chain and info stop at the summary, while explore and explorer go on to the recent blocks.
      if (word == "chain" || word == "info") co_return CommandOutcome{true, 0};
      // The summary is already printed, so a failure here only leaves out the table and the exit
      // code stays 0.
      auto recent = co_await fetch_recent_blocks(source, 10, t);
      if (recent) {
        console.say("");
        console.say("  Derniers blocs :");
        console.say("");
        print_rows(*recent);
      }
      console.say("");
      console.say("  Plus : `block <hauteur|hash>`, `tx <id>`, `blocks [N]`, `peers`, `status`");
      co_return CommandOutcome{true, 0};
    }

    if (word == "blocks") {
      // Text that does not parse counts as 10 rather than an error; 0 is raised to 1 and 9000 cut
      // to 500.
      std::uint64_t n = pos.empty() ? 10 : parse_plus_digits(pos[0], UINT64_MAX).value_or(10);
      n = std::clamp<std::uint64_t>(n, 1, 500);
      auto blocks = co_await fetch_recent_blocks(source, n, t);
      if (!blocks) co_return failed(blocks.error());
      console.say(std::to_string(blocks->size()) + " dernier(s) bloc(s) — " + label);
      console.say("");
      print_rows(*blocks);
      co_return CommandOutcome{true, 0};
    }

    if (word == "block") {
      const std::string& typed = pos[0];
      std::string_view query = typed;
      while (!query.empty() && query.front() == '#') query.remove_prefix(1);
      // A number that fits in 32 bits is read as a height, anything else as a hash prefix. A
      // prefix made only of digits, such as 1234, is therefore looked up as height 1234.
      const auto height = parse_plus_digits(query, UINT32_MAX);
      std::optional<MinedBlock> found;
      auto match = [&](const std::vector<MinedBlock>& blocks) {
        for (const auto& b : blocks) {
          // Compares only as many characters as were typed, so a prefix is enough; the first block
          // that matches in list order is kept.
          const bool hit = height ? b.index == *height : b.hash.compare(0, query.size(), query) == 0;
          if (hit) {
            found = b;
            return;
          }
        }
      };
      if (source.kind == ExplorerSource::offline) {
        auto blocks = read_local_chain();
        if (!blocks) co_return failed(blocks.error());
        match(*blocks);
      } else if (height) {
        const auto h = static_cast<std::uint32_t>(*height);
        // The request starts one below the wanted height, held at 0 because 0 - 1 would wrap to
        // 4294967295. match then selects by index, so another block in the answer is not shown by
        // mistake.
        auto blocks = co_await explorer_request(source.addr, h == 0 ? 0 : h - 1, 1, t);
        if (!blocks) co_return failed(blocks.error());
        match(*blocks);
      } else {
        // The request by height cannot serve a hash prefix, so blocks are fetched and searched
        // here.
        auto blocks = co_await fetch_blocks(source.addr, t);
        if (!blocks) co_return failed(blocks.error());
        match(*blocks);
      }
      if (!found) {
        console.complain("Bloc " + terminal_safe(typed) + " introuvable (" + label + ")");
        co_return CommandOutcome{true, 1};
      }
      console.out(block_detail_text(*found, unix_now_ms()));
      co_return CommandOutcome{true, 0};
    }

    // tx
    const std::string& id = pos[0];
    std::optional<TxLookup> lookup;
    if (source.kind == ExplorerSource::offline) {
      auto blocks = read_local_chain();
      if (!blocks) co_return failed(blocks.error());
      // Offline, transactions not yet in a block are searched too, from what was saved locally.
      PendingTxs pending = read_pending_offline();
      lookup = find_tx(*blocks, id, pending.transparent, pending.confidential);
    } else {
      // Named, not a temporary: g++ 12 destroys a co_await argument's temporary twice.
      NodeMessage ask{NodeMessage::GetTx{id}};
      auto answer = co_await request_peer(source.addr, std::move(ask), t.connect, t.answer);
      // Stays null on an error as well as on a reply of another kind; both lead to the search
      // through fetched blocks. No pending lists are passed there, so that path finds mined
      // transactions only.
      const NodeMessage::TxInfo* info = answer ? std::get_if<NodeMessage::TxInfo>(&answer->value) : nullptr;
      if (info) {
        lookup = info->info;
      } else {
        auto blocks = co_await fetch_blocks(source.addr, t);
        if (!blocks) co_return failed(blocks.error());
        lookup = find_tx(*blocks, id, {}, {});
      }
    }
    if (!lookup) {
      console.complain("Transaction " + terminal_safe(id) + " introuvable (" + label + ")");
      co_return CommandOutcome{true, 1};
    }
    console.out(tx_detail_text(*lookup));
    co_return CommandOutcome{true, 0};
  }
};

asio::awaitable<CommandOutcome> status_command(std::string addr, const Console& console, const CommandOptions& o) {
  console.say("Demande de statut a " + addr + "...");
  auto answer = co_await request_peer(addr, NodeMessage{NodeMessage::GetStatus{}}, o.probe_connect, o.probe_answer);
  if (!answer) {
    console.complain("❌ Aucun statut : " + answer.error());
    console.complain("   Astuce : lance d'abord le noeud, ou precise une adresse : status HOST:PORT");
    co_return CommandOutcome{true, 1};
  }
  // A reply of another kind is printed for diagnosis and still ends with code 0, because the node
  // did answer; only a missing answer gives 1.
  if (auto* s = std::get_if<NodeMessage::Status>(&answer->value)) {
    console.say("Statut du noeud:");
    console.say("  Port    : " + std::to_string(s->port));
    console.say("  Peers   : " + std::to_string(s->peers));
    console.say("  Mempool : " + std::to_string(s->mempool));
    console.say("  Blocks  : " + std::to_string(s->blocks));
  } else {
    console.say("Reponse inattendue: " + diagnostic(*answer));
  }
  co_return CommandOutcome{true, 0};
}

// The exit code tells whether any reply came, not whether it was a Pong: an unexpected reply is
// shown and gives 0.
asio::awaitable<CommandOutcome> connect_command(std::string addr, const Console& console, const CommandOptions& o) {
  console.say("Test de connexion vers " + addr + "...");
  auto answer = co_await request_peer(addr, NodeMessage{NodeMessage::Ping{}}, o.probe_connect, o.probe_answer);
  if (!answer) {
    console.complain("❌ Echec : " + answer.error());
    co_return CommandOutcome{true, 1};
  }
  if (std::holds_alternative<NodeMessage::Pong>(answer->value))
    console.say("Connexion OK (Pong recu).");
  else
    console.say("Reponse inattendue: " + diagnostic(*answer));
  co_return CommandOutcome{true, 0};
}

// Puts together three independent views: the status file of the local node, the live answer of the
// target and the saved address book. A view that is missing is skipped or reported, and the
// command still ends with code 0.
asio::awaitable<CommandOutcome> peers_command(std::optional<std::string> given, const Console& console,
                                              const CommandOptions& o) {
  const auto status_path = node_status_path();
  std::optional<NodeStatus> status;
  if (auto text = read_whole_file(status_path))
    if (auto parsed = read_node_status_json(*text)) status = std::move(*parsed);
  // No conditional expressions of class type in these coroutines: g++ 12 destroys their
  // temporaries twice.
  std::string target = o.default_node;
  // An address typed by the user wins, then the port recorded in the local status file, then the
  // default node. The file's port matters because the local node may listen on another port than
  // the default.
  if (given)
    target = *given;
  else if (status)
    target = "127.0.0.1:" + std::to_string(status->listen_port);
  // Read once, so all ages and ban or backoff states in this listing refer to the same moment.
  const std::uint64_t now = unix_now_secs();
  if (status) {
    console.say("Noeud local (d'apres " + status_path.string() + ", maj " + relative_time(status->updated, now) + ") :");
    console.say("  " + format_node_status(*status));
    std::string nat = "  NAT     : " + terminal_safe(status->nat_detail) + " ";
    if (status->external_addr) nat += "[" + terminal_safe(*status->external_addr) + "]";
    console.say(nat);
    console.say("  Connus  : " + std::to_string(status->known.value) + " | bannis : " +
                std::to_string(status->banned.value));
    if (!status->outbound_peers.empty()) console.say("  Sortants: " + join(status->outbound_peers, ", "));
  }
  auto answer = co_await request_peer(target, NodeMessage{NodeMessage::GetStatus{}}, o.probe_connect, o.probe_answer);
  if (!answer) {
    console.say("");
    console.say("Noeud " + target + " injoignable : " + answer.error());
  } else if (auto* s = std::get_if<NodeMessage::Status>(&answer->value)) {
    console.say("");
    console.say("Noeud " + target + " en ligne : port " + std::to_string(s->port) + " | pairs relais " +
                std::to_string(s->peers) + " | mempool " + std::to_string(s->mempool) + " | hauteur #" +
                std::to_string(s->blocks));
    // Asked only after a valid status, and a failure here merely leaves out the list of announced
    // peers.
    auto peers = co_await request_peer(target, NodeMessage{NodeMessage::GetPeers{}}, o.probe_connect, o.probe_answer);
    if (peers)
      if (auto* list = std::get_if<NodeMessage::PeerList>(&peers->value)) {
        std::string shown = "-";
        if (!list->peers.empty()) shown = join(list->peers, ", ");
        console.say("  Pairs annonces (" + std::to_string(list->peers.size()) + ") : " + shown);
      }
  } else {
    console.say("");
    console.say("Reponse inattendue de " + target + " : " + diagnostic(*answer));
  }

  const auto book_path = peers_file_path();
  PeerBook book = load_peer_book(book_path);
  std::vector<PeerRecord> records;
  // Copied into a vector because the book is keyed by address, while the table has its own sort
  // order. The key can be dropped, as each record carries its address.
  for (const auto& [addr, r] : book.records) records.push_back(r);
  sort_peer_table(records);
  console.say("");
  console.say("Carnet d'adresses " + book_path.string() + " : " + std::to_string(records.size()) + " pair(s)");
  if (!records.empty()) {
    console.say("  " + pad_right("ADRESSE", 28) + " " + pad_right("SOURCE", 8) + " " + pad_right("HAUTEUR", 8) + " " +
                pad_right("VU", 16) + " " + pad_right("ECHECS", 7) + " ETAT");
    // At most 50 rows are printed, although the heading above gives the full count.
    for (std::size_t i = 0; i < records.size() && i < 50; ++i) {
      const PeerRecord& r = records[i];
      console.say("  " + pad_right(terminal_safe(r.addr), 28) + " " + pad_right(terminal_safe(r.source), 8) + " " +
                  pad_right(std::to_string(r.height), 8) + " " + pad_right(relative_time(r.last_seen, now), 16) + " " +
                  pad_right(std::to_string(r.failures), 7) + " " + peer_state_text(r, now));
    }
  }
  co_return CommandOutcome{true, 0};
}

// Start-up runs in a fixed order: lock, pools, block store, services, node, mesh. The store must
// be loaded before the services and the node, which both receive it. After that the loop runs
// until the process is stopped.
asio::awaitable<CommandOutcome> node_command(const Console& console, asio::any_io_executor workers,
                                             const CommandOptions& o) {
  const NodeSettings settings = *node_settings();
  // Taken before the block store is read, so a second instance on the same directory stops before
  // touching it. The variable must live as long as the node runs, which the endless loop below
  // ensures.
  auto lock = check_single_instance(settings.data_dir);
  if (!lock) {
    console.complain(lock.error());
    co_return CommandOutcome{true, 0};
  }
  console.say("Zephyrium — noeud P2P headless (Ctrl+C pour arreter)");
  console.say("Donnees : " + data_dir_label());
  install_chain_pools();
  BlockStore store;
  try {
    store = load_block_store();
  } catch (const BlockStoreUnreadable& e) {
    console.complain(std::string(e.what()) + ". The node does not start: the file would be overwritten.");
    co_return CommandOutcome{true, 1};
  }
  console.say("Chaine locale : hauteur #" + std::to_string(chain_tip_index(*store.chain)));
  install_node_services(settings, workers, store);
  auto state = start_embedded_node(store, read_embedded_node_options(settings), workers);
  if (!state) {
    console.complain("Impossible de demarrer le noeud : " + state.error());
    co_return CommandOutcome{true, 0};  // the lock file goes with `lock`
  }
  start_node_mesh(state->context, false, workers);
  std::string last;
  for (;;) {
    // Waits first, so the first status line appears one period after the start rather than at
    // once.
    co_await pause(o.status_period);
    std::optional<std::string> line;
    // Without a snapshot the line stays empty and nothing is printed in this round.
    if (auto snap = node_status_snapshot()) line = format_node_status(*snap);
    if (auto changed = changed_status_line(last, line)) console.say(*changed);
  }
}

}  // namespace

// Applies the port of "node PORT" to the settings, which node_command later reads; it does not
// look at the argument itself, so this has to run first. With "node 9001" p2p_port becomes 9001,
// while a port that does not parse leaves the configured one.
void apply_command_settings(NodeSettings& settings, const std::vector<std::string>& args) {
  if (args.size() > 2 && args[1] == "node")
    if (auto port = parse_port(args[2])) settings.p2p_port = *port;
}

std::string source_label(const ExplorerSource& source) {
  if (source.kind == ExplorerSource::node) return "noeud " + terminal_safe(source.addr);
  return "hors ligne, " + data_dir_label();
}

// The first state that applies wins: a ban hides failures, and failures hide an earlier successful
// contact. A ban ends at banned_until itself, since the comparison is strict.
std::string peer_state_text(const PeerRecord& peer, std::uint64_t now) {
  if (now < peer.banned_until) return "banni";
  if (peer.failures > 0) {
    std::uint64_t secs = 30;
    // The wait starts at 30 seconds and doubles with each further failure: 3 failures give 120.
    // Eight reach 3840, which the line below cuts to 3600. The loop stops once the hour is passed,
    // so a large failure count neither overflows nor runs long.
    for (std::uint32_t i = 1; i < peer.failures && i <= 16 && secs < 3'600; ++i) secs *= 2;
    return "backoff " + std::to_string(std::min<std::uint64_t>(secs, 3'600)) + "s";
  }
  if (peer.last_seen != 0) return "ok";
  return "jamais contacte";
}

// Returns the line only when it differs from the last one shown and remembers it in last. A
// missing line leaves last untouched, so the same status returning after a gap is not printed
// again.
std::optional<std::string> changed_status_line(std::string& last, const std::optional<std::string>& line) {
  if (!line || *line == last) return std::nullopt;
  last = *line;
  return *line;
}

// Builds the whole help as one string, with the program name as it was typed. The default address
// is written out here, not read from CommandOptions, so a changed default has to be changed in
// both places.
std::string usage_text(std::string_view program) {
  const std::string p(program);
  const std::string d = "127.0.0.1:8001";
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\n"; };
  line("Usage:");
  line("  " + p + "                        # Lance le mode wallet interactif / interactive wallet");
  line("");
  line("Explorer la chaine depuis le terminal / Explore the chain from your terminal :");
  line("  " + p + " explore [SRC]          # Resume + 10 derniers blocs / summary + last 10 blocks");
  line("  " + p + " chain [SRC]            # Resume : hauteur, offre, difficulte, dernier hash/bloc");
  line("  " + p + " blocks [N] [SRC]       # N derniers blocs (defaut 10) / last N blocks");
  line("  " + p + " block <HAUTEUR|HASH> [SRC]  # Un bloc / one block (hash : prefixe accepte)");
  line("  " + p + " tx <TX_ID> [SRC]       # Une transaction (infos publiques uniquement)");
  line("  " + p + " status [ADDR]          # Statut d'un noeud (port, pairs, mempool, blocs)");
  line("  " + p + " peers [ADDR]           # Pairs du noeud local (data/peers.json + statut)");
  line("  " + p + " connect [ADDR]         # Teste la connectivite d'un noeud (Ping/Pong)");
  line("  SRC = HOST:PORT (un noeud, .onion accepte) | --offline (dossier de donnees local)");
  line("        defaut : noeud " + d + " puis repli hors ligne / default: local node, then offline");
  line("");
  line("Noeud :");
  line("  " + p + " node [PORT]            # Noeud P2P seul, sans wallet (headless)");
  line("  " + p + " web [PORT]             # Interface web LOCALE (127.0.0.1) — aucun site public");
  line("");
  line("Options du noeud embarque (variables d'environnement) :");
  line("  ZEPHYRIUM_NO_NODE=1        desactive le noeud embarque du wallet (ou --no-node)");
  line("  ZEPHYRIUM_P2P_PORT=8001    port prefere (sinon le suivant libre, puis ephemere)");
  line("  ZEPHYRIUM_SEEDS=h:p,h:p    liste de seeds (defaut : 127.0.0.1:8001 ; sinon NimboMesh)");
  line("  ZEPHYRIUM_BIND=0.0.0.0     interface d'ecoute P2P (127.0.0.1 = local uniquement)");
  line("  ZEPHYRIUM_UPNP=1           ouvrir le port via UPnP (desactive par defaut)");
  line("  ZEPHYRIUM_NO_UPNP=1        interdit l'UPnP (prioritaire sur ZEPHYRIUM_UPNP)");
  line("  ZEPHYRIUM_DHT_ANNOUNCE=1   publier son IP (DHT, balises) : noeuds publics seulement");
  line("  ZEPHYRIUM_EXTERNAL_ADDR    adresse publique si le port est redirige a la main");
  line("  ZEPHYRIUM_TARGET_OUTBOUND / ZEPHYRIUM_MAX_PEERS  (defaut 8 / 50)");
  line("  ZEPHYRIUM_WEB=0            mode serveur : pas d'interface web du tout");
  line("  ZEPHYRIUM_WEB_BIND=127.0.0.1  interface web (defaut : locale uniquement)");
  line("  " + p + " help                   # Affiche cette aide");
  line("");
  line("Par defaut:");
  line("  connect -> " + d);
  line("  status  -> " + d);
  return t;
}

// Not a coroutine itself: it returns the awaitable of the overload below. That overload takes the
// options by value, so they are moved into its frame and outlive this local. The console is only
// referenced and must last until the awaitable ends.
asio::awaitable<CommandOutcome> run_command(std::vector<std::string> args, const Console& console,
                                            asio::any_io_executor workers) {
  CommandOptions options;
  return run_command(std::move(args), console, std::move(workers), std::move(options));
}

asio::awaitable<CommandOutcome> run_command(std::vector<std::string> args, const Console& console,
                                            asio::any_io_executor workers, CommandOptions options) {
  // The program name alone is no command, so the caller gets the default outcome. Past this test
  // args[1] exists and the range from args.begin() + 2 is valid, if perhaps empty.
  if (args.size() < 2) co_return CommandOutcome{};
  const std::string word = args[1];
  if (is_explorer_word(word)) {
    std::vector<std::string> rest(args.begin() + 2, args.end());
    const Explorer explorer{console, options};
    co_return co_await explorer.run(word, std::move(rest));
  }
  // An option of the wallet mode rather than a command, so it is handed back just like a start
  // without arguments.
  if (word == "--no-node") co_return CommandOutcome{};
  if (one_of(word, {"help", "-h", "--help"})) {
    console.out(usage_text(args[0]));
    co_return CommandOutcome{true, 0};
  }
  std::optional<std::string> addr;
  if (args.size() > 2) addr = args[2];
  std::string probe_addr = options.default_node;
  if (addr) probe_addr = *addr;
  if (word == "status") co_return co_await status_command(probe_addr, console, options);
  if (word == "connect") co_return co_await connect_command(probe_addr, console, options);
  // Gets the optional address rather than probe_addr, because it must know whether one was typed
  // before it prefers the port in the status file.
  if (word == "peers") co_return co_await peers_command(addr, console, options);
  if (word == "node") co_return co_await node_command(console, workers, options);
  if (word == "web") {
    // A missing port and one that does not parse both lead to 8080.
    const std::uint16_t port = addr ? parse_port(*addr).value_or(8080) : 8080;
    const auto settings = node_settings();
    // The data directory has to exist before the site starts, so a failure here ends the command
    // without starting it.
    if (auto dir = prepare_data_dir(settings->data_dir); !dir) {
      console.complain("failed to create data directory: " + dir.error());
      co_return CommandOutcome{true, 0};
    }
    console.say("Interface web locale sur http://" + settings->web_bind + ":" + std::to_string(port) +
                " (Ctrl+C pour arreter)");
    // A plain call, not awaited, so this coroutine occupies its thread until the site returns.
    run_web_site(port);
    co_return CommandOutcome{true, 0};
  }
  // An unknown word is echoed through terminal_safe, as it is raw user input, and the help
  // follows; the exit code is still 0.
  console.say("Commande inconnue: " + terminal_safe(word));
  console.out(usage_text(args[0]));
  co_return CommandOutcome{true, 0};
}

}  // namespace corvane
