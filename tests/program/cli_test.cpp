// The command line: the dispatch table, exit statuses and texts of every command, the explorer's
// sources offline (the data directory) and online (a real node of ours and scripted peers on
// 127.0.0.1), and the peers report.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "node/p2p/p2p_net.hpp"
#include "node/pools/confpool.hpp"
#include "node/pools/txpool.hpp"
#include "node/privacy/txid.hpp"
#include "node/program/cli.hpp"
#include "node/program/explorer_views.hpp"
#include "node/program/startup_texts.hpp"
#include "tests/p2p/net_harness.hpp"
#include "tests/pools/pool_fixture.hpp"
#include "tests/program/program_fixture.hpp"
#include "tests/support/data_dir.hpp"

namespace corvane::testing {
namespace {

// A peer on 127.0.0.1 that answers each request with what `answer` gives (nothing: it closes).
struct ScriptedPeer {
  // The constructor copies this function into the running coroutine, so assigning a new one later
  // does not change how the peer answers.
  std::function<std::optional<NodeMessage>(const NodeMessage&)> answer;
  // Shared with the detached coroutine, which may outlive this object. It counts accepted
  // connections, not messages, so a client that connects and sends nothing is counted too.
  std::shared_ptr<std::atomic<int>> connections = std::make_shared<std::atomic<int>>(0);
  std::string addr;

  // Port 0 lets the system pick a free port, which has to be read before the acceptor is moved
  // away. The acceptor already listens when the constructor returns, so a client may connect
  // before the coroutine first runs.
  ScriptedPeer(Runtime& rt, std::function<std::optional<NodeMessage>(const NodeMessage&)> fn) : answer(std::move(fn)) {
    tcp::acceptor acceptor(rt.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    addr = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    asio::co_spawn(rt.ioc(), serve(std::move(acceptor), answer, connections), asio::detached);
  }
  // Static, with parameters taken by value, so the coroutine frame owns all it uses and never
  // refers to the ScriptedPeer. What a test's lambda captures by reference must still live through
  // each run that can reach the peer.
  static asio::awaitable<void> serve(tcp::acceptor acceptor,
                                     std::function<std::optional<NodeMessage>(const NodeMessage&)> fn,
                                     std::shared_ptr<std::atomic<int>> count) {
    // One connection at a time and one message on each: the socket is destroyed at the end of the
    // pass, which closes it. A client with a second request has to connect again.
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      ++*count;
      auto m = co_await read_message(s);
      // A message that cannot be read drops this connection only; the peer goes on accepting.
      if (!m) continue;
      std::optional<NodeMessage> reply = fn(*m);
      if (reply) co_await write_message(s, *reply);
    }
  }
};

// Gives an address where nothing listens: the system assigns a port, the text is built while the
// acceptor is open, then the port is released. Tests use it as the node that cannot be reached.
std::string closed_addr() {
  boost::asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::string addr = "127.0.0.1:" + std::to_string(a.local_endpoint().port());
  a.close();
  return addr;
}

class Cli : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Without this, a command with no source could reach a node that happens to run on this
    // machine. Tests that want an answering default node replace it.
    options.default_node = closed_addr();
    // Short limits, so that a peer that stays silent ends in a failed expectation after seconds
    // instead of holding up the test run.
    options.explorer.connect = std::chrono::seconds(2);
    options.explorer.answer = std::chrono::seconds(2);
    options.probe_connect = std::chrono::seconds(2);
    options.probe_answer = std::chrono::seconds(2);
  }
  // Runs one command line to its end. The texts are cleared first, so expectations see the output
  // of this command alone, and the program name goes in front because run_command takes the whole
  // argument list. The command shares the io_context of the scripted peers, so they can answer
  // while it waits.
  CommandOutcome run(std::vector<std::string> args) {
    out.clear();
    err.clear();
    args.insert(args.begin(), "zephyrium-node");
    Console console{[this](std::string_view s) { out += s; }, [this](std::string_view s) { err += s; }};
    return rt.run(run_command(std::move(args), console, rt.ioc().get_executor(), options));
  }
  // Stores the blocks under the name the offline explorer reads, replacing what an earlier step of
  // the same test wrote there.
  void write_chain(const std::vector<MinedBlock>& blocks) {
    std::string text;
    write_mined_block_list_json(blocks, text);
    write("zephyrium_blocks.json", text);
  }
  // The source name expected in offline output, both in headings and in the "introuvable"
  // messages.
  std::string offline_label() const { return "hors ligne, " + dir_.string(); }

  Runtime rt;
  CommandOptions options;
  std::string out, err;
};

// With no command word, or with --no-node first, the outcome is left unhandled and nothing is
// printed, so the caller can carry on. Other words are handled here, known or not.
TEST_F(Cli, DispatchTableAndUsage) {
  EXPECT_FALSE(rt.run(run_command({"zephyrium-node"}, Console{}, rt.ioc().get_executor(), options)).handled);
  auto r = run({"--no-node"});
  EXPECT_FALSE(r.handled);
  EXPECT_EQ(out + err, "");
  for (const char* w : {"help", "-h", "--help"}) {
    r = run({w});
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(out, usage_text("zephyrium-node")) << w;
  }
  // Command words are case-sensitive, so "Explore" is unknown, and so is an option such as
  // --offline standing where the command should be. The status stays 0 and the text goes to the
  // normal output, not to the error one.
  for (const char* w : {"Explore", "--offline", "node9"}) {
    r = run({w});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(out, std::string("Commande inconnue: ") + w + "\n" + usage_text("zephyrium-node"));
  }
}

// The default node here does answer, so a command that connected before checking its arguments
// would raise the connection count.
TEST_F(Cli, BlockAndTxWithoutTheirArgumentExitTwoBeforeAnyConnection) {
  ScriptedPeer node(rt, [](const NodeMessage&) { return NodeMessage{NodeMessage::Pong{}}; });
  options.default_node = node.addr;
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // In the second case the only argument has the form of a HOST:PORT, so it is taken as the source
  // and no transaction id is left. The same happens to `block` with only --offline.
  for (const Case& c : {Case{{"tx"}, "Usage : tx <TX_ID> [HOST:PORT | --offline]\n"},
                        Case{{"tx", "127.0.0.1:8001"}, "Usage : tx <TX_ID> [HOST:PORT | --offline]\n"},
                        Case{{"block", "--offline"}, "Usage : block <HAUTEUR|HASH> [HOST:PORT | --offline]\n"}}) {
    auto r = run(c.args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(err, c.line);
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(*node.connections, 0);
}

// The steps build on one another in the same directory: no file, a broken file, an empty list,
// then a full chain with pending entries. Each write replaces the state the previous expectations
// needed.
TEST_F(Cli, OfflineExplorerReadsTheDataDirectory) {
  // Nothing stored yet: the read fails with the hint, status 1.
  auto r = run({"chain", "--offline"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(err, "❌ aucune chaine locale (" + (dir_ / "zephyrium_blocks.json").string() +
                     ")\n   Astuce : `chain 127.0.0.1:8001` (noeud) ou `chain --offline` (dossier local)\n");
  // A file that exists but does not parse gets its own message, different from the missing one,
  // with the same status 1.
  write("zephyrium_blocks.json", "{not a list");
  EXPECT_EQ(run({"blocks", "-o"}).exit_status, 1);
  EXPECT_NE(err.find("❌ chaine locale illisible : "), std::string::npos);
  // An empty list is a valid chain: the command succeeds and announces 0 blocks.
  write("zephyrium_blocks.json", "[]");
  EXPECT_EQ(run({"blocks", "-o"}).exit_status, 0);
  EXPECT_EQ(out.substr(0, out.find('\n')), "0 dernier(s) bloc(s) — " + offline_label());

  // The four blocks have indexes 1 to 4, so chain[3] is block #4, the newest.
  const auto chain = fixed_chain();
  write_chain(chain);
  // Pending entries of both pools.
  const MempoolTx pending = transaction_to_mempool_tx(signed_transfer(random_account(), "CV1-b", 5, 1, 1));
  // The summary below counts one entry from each pool, so a failed save has to stop the test here.
  ASSERT_TRUE(save_mempool({pending}));
  ASSERT_TRUE(confpool_save({PoolEntry{conf_txid(fixed_transfer()), fixed_transfer(), 1}}));

  r = run({"chain", "--local"});
  EXPECT_EQ(r.exit_status, 0);
  // No chain-state file: the fresh state's figures beside the stored blocks' last hash.
  EXPECT_NE(out.find("  Source            : " + offline_label() + "\n"), std::string::npos);
  EXPECT_NE(out.find("  Hauteur / Height  : #0\n  Dernier hash      : " + chain[3].hash), std::string::npos);
  EXPECT_NE(out.find("  Difficulte        : 4\n"), std::string::npos);
  EXPECT_NE(out.find("  En attente        : 1 transparente(s), 1 confidentielle(s)"), std::string::npos);

  // Blocks are listed newest first: a count of 2 gives #4 and then #3.
  r = run({"blocks", "2", "-o"});
  EXPECT_EQ(out, "2 dernier(s) bloc(s) — " + offline_label() + "\n\n" + block_table_header() + block_row(chain[3]) +
                     block_row(chain[2]));
  // A count of 0 is raised to 1, and a leading plus sign is accepted. The first word of the output
  // is the number of blocks really listed.
  for (const char* n : {"0", "+1"}) {
    run({"blocks", n, "-o"});
    EXPECT_EQ(out.substr(0, out.find(' ')), "1") << n;
  }
  for (const char* n : {"9999", "dix"}) {
    run({"blocks", n, "-o"});
    EXPECT_EQ(out.substr(0, out.find(' ')), "4") << n;  // at most 500, default 10: all four
  }

  struct Find {
    const char* query;
    int index;  // 0: not found
  };
  // A query may be a height or hash text. "#2" and "+2" both mean height 2; "0c3" and "d44" are
  // not decimal numbers, so only the hash can match them. Once the sign of "#" is dropped the text
  // is empty, as in the next case, and that gives the first block. "0000" finds nothing, as there
  // is no block 0, and 4294967296 is 2^32, one more than 32 bits can hold.
  for (const Find& f : {Find{"#2", 2}, Find{"+2", 2}, Find{"0002", 2}, Find{"##3", 3}, Find{"0c3", 3},
                        Find{"d44", 4}, Find{"#", 1}, Find{"", 1}, Find{"0000", 0}, Find{"4294967296", 0},
                        Find{"00B2", 0}, Find{"9", 0}}) {
    r = run({"block", f.query, "-o"});
    if (f.index == 0) {
      EXPECT_EQ(r.exit_status, 1) << f.query;
      // The message repeats the query as it was typed, signs and leading zeros included.
      EXPECT_EQ(err, std::string("Bloc ") + f.query + " introuvable (" + offline_label() + ")\n");
    } else {
      EXPECT_EQ(r.exit_status, 0) << f.query;
      EXPECT_EQ(out.substr(0, out.find('\n')), "Bloc #" + std::to_string(f.index)) << f.query;
    }
  }

  r = run({"tx", "tx-beta", "--offline"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(out.find("confirmee dans le bloc #2"), std::string::npos);
  // This id was saved in the mempool only and is in no block, so the answer comes from the pending
  // entries.
  r = run({"tx", pending.tx_id, "--offline"});
  EXPECT_NE(out.find("en attente (mempool)"), std::string::npos);
  r = run({"tx", conf_txid(fixed_migration()), "--offline"});
  EXPECT_NE(out.find("confirmee dans le bloc #3"), std::string::npos);
  // Ids are compared exactly: the same letters in upper case do not find tx-beta, which was found
  // just above.
  r = run({"tx", "TX-BETA", "--offline"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(err, "Transaction TX-BETA introuvable (" + offline_label() + ")\n");
}

// Covers what happens when no source is named. The default node is probed first, and only when it
// cannot be reached is the data directory read. A source named by the user gets no such fallback,
// as the online test shows.
TEST_F(Cli, WithoutASourceTheDefaultNodeIsAskedAndOfflineIsTheFallback) {
  write_chain(fixed_chain());
  auto r = run({"explore"});
  EXPECT_EQ(r.exit_status, 0);
  // The switch to local data is announced on the first line of the normal output, and the command
  // still succeeds.
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "(noeud " + options.default_node + " injoignable : lecture hors ligne du dossier de donnees local)");
  EXPECT_NE(out.find("  Derniers blocs :\n\n" + block_table_header()), std::string::npos);
  EXPECT_TRUE(out.ends_with("\n  Plus : `block <hauteur|hash>`, `tx <id>`, `blocks [N]`, `peers`, `status`\n"));

  // A node that answers the probe with anything, and the summary with something else: the
  // summary is computed from its blocks, which it hands out one per page.
  auto chain = fixed_chain();
  // Counts the GetBlocksSince requests, to show when the client stops asking.
  int pages = 0;
  ScriptedPeer odd(rt, [&](const NodeMessage& m) -> std::optional<NodeMessage> {
    // A Status is not the usual answer to a Ping, yet it proves that a node is there, which is all
    // the probe needs.
    if (std::holds_alternative<NodeMessage::Ping>(m.value)) return NodeMessage{NodeMessage::Status{}};
    // from_index is exclusive. Asked from 0 the peer gives block 1, from 1 block 2, and so on;
    // asked from 4 it finds nothing higher and sends an empty list, which ends the reading. A
    // client that took a short page for the last one would stop after block 1.
    if (auto* g = std::get_if<NodeMessage::GetBlocksSince>(&m.value)) {
      ++pages;
      std::vector<MinedBlock> one;
      // Taking the first block above from_index gives the next one only because the chain is in
      // ascending order.
      for (auto& b : chain)
        if (b.index > g->from_index) {
          one.push_back(b);
          break;
        }
      return NodeMessage{NodeMessage::Blocks{one}};
    }
    // The summary request ends up here too, and this Pong is what forces the client to work the
    // summary out from the blocks.
    return NodeMessage{NodeMessage::Pong{}};
  });
  options.default_node = odd.addr;
  r = run({"chain"});
  EXPECT_EQ(r.exit_status, 0) << err;
  // The height is #4, taken from the blocks received. The offline summary showed #0 for the same
  // blocks, since there it came from the chain state.
  EXPECT_NE(out.find("  Source            : noeud " + odd.addr + "\n  Hauteur / Height  : #4\n"), std::string::npos);
  EXPECT_EQ(pages, 5);  // four short pages, then the empty one
}

// The same lookups as offline, but through a real node whose chain is filled directly. Apart from
// the source label, the expected texts have the same form as for the data directory.
TEST_F(Cli, OnlineExplorerAgainstARunningNode) {
  TestNode node(rt);
  node.chain->blocks = fixed_chain();
  const std::string label = "noeud " + node.addr;

  auto r = run({"chain", node.addr});
  EXPECT_EQ(r.exit_status, 0) << err;
  EXPECT_NE(out.find("  Source            : " + label + "\n  Hauteur / Height  : #4\n"), std::string::npos);

  // Three blocks from the top, newest first: indexes 4, 3 and 2 of the chain, held at positions 3,
  // 2 and 1.
  r = run({"blocks", "3", node.addr});
  EXPECT_EQ(out, "3 dernier(s) bloc(s) — " + label + "\n\n" + block_table_header() + block_row(node.chain->blocks[3]) +
                     block_row(node.chain->blocks[2]) + block_row(node.chain->blocks[1]));
  r = run({"block", "1", node.addr});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(out.substr(0, out.find('\n')), "Bloc #1");
  r = run({"block", "0c3", node.addr});
  EXPECT_EQ(out.substr(0, out.find('\n')), "Bloc #3");
  // The chain ends at #4, so the node answers but has no such block. That is reported as not
  // found, not as a connection failure.
  r = run({"block", "7", node.addr});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(err, "Bloc 7 introuvable (" + label + ")\n");

  r = run({"tx", conf_txid(fixed_transfer()), node.addr});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(out.find("  Type              : transfert confidentiel"), std::string::npos);
  r = run({"tx", "nope", node.addr});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(err, "Transaction nope introuvable (" + label + ")\n");

  // A named source that does not answer fails with the request's own text.
  r = run({"blocks", options.default_node});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(err.starts_with("❌ connexion impossible vers " + options.default_node + " : ")) << err;
}

// The peer answers some requests properly and others badly, which shows which failures a command
// can get over. `explore` does without its block table, `tx` searches the blocks when the direct
// request fails, and `blocks` has nothing else to show and fails.
TEST_F(Cli, ExploreShowsTheSummaryWhenTheBlocksFailAndTxFallsBackToTheBlocks) {
  auto chain = fixed_chain();
  ScriptedPeer node(rt, [&](const NodeMessage& m) -> std::optional<NodeMessage> {
    if (std::holds_alternative<NodeMessage::GetChainSummary>(m.value))
      return NodeMessage{NodeMessage::ChainSummary{computed_summary(chain)}};
    // A Pong is no answer to a tip request. This breaks the listing of latest blocks, while the
    // summary and GetBlocksSince still work.
    if (std::holds_alternative<NodeMessage::GetChainTip>(m.value)) return NodeMessage{NodeMessage::Pong{}};
    if (std::holds_alternative<NodeMessage::GetBlocksSince>(m.value)) return NodeMessage{NodeMessage::Blocks{chain}};
    return std::nullopt;  // GetTx: the connection closes
  });
  auto r = run({"explore", node.addr});
  EXPECT_EQ(r.exit_status, 0);
  // The block heading is left out altogether and no error status is given, since the summary was
  // shown.
  EXPECT_EQ(out.find("Derniers blocs"), std::string::npos);
  EXPECT_TRUE(out.ends_with("`peers`, `status`\n"));
  r = run({"blocks", node.addr});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(err.starts_with("❌ reponse inattendue\n"));
  // GetTx gets no reply, so the client fetches the blocks and looks for the id itself. The peer
  // gives the whole chain whatever index is asked.
  r = run({"tx", "tx-alpha", node.addr});
  EXPECT_EQ(r.exit_status, 0) << err;
  EXPECT_NE(out.find("confirmee dans le bloc #2"), std::string::npos);
  // A wrong answer to GetBlocksSince names the answer's kind.
  ScriptedPeer wrong(rt, [](const NodeMessage&) { return NodeMessage{NodeMessage::TxInfo{}}; });
  r = run({"block", "2", wrong.addr});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(err.starts_with("❌ reponse inattendue : Discriminant(21)\n")) << err;
}

// Both probes are tried against a real node, a closed port and a peer that replies with the wrong
// kind of message.
TEST_F(Cli, StatusAndConnectProbes) {
  TestNode node(rt);
  node.chain->blocks = fixed_chain();
  auto r = run({"status", node.addr});
  EXPECT_EQ(r.exit_status, 0);
  // The port is what follows the last colon of the address.
  const std::string port = node.addr.substr(node.addr.rfind(':') + 1);
  EXPECT_EQ(out, "Demande de statut a " + node.addr + "...\nStatut du noeud:\n  Port    : " + port +
                     "\n  Peers   : 0\n  Mempool : 0\n  Blocks  : 4\n");
  r = run({"connect", node.addr});
  EXPECT_EQ(out, "Test de connexion vers " + node.addr + "...\nConnexion OK (Pong recu).\n");

  r = run({"status"});
  EXPECT_EQ(r.exit_status, 1);
  // The announcement goes to the normal output before the attempt, so it is there even when the
  // request fails; the failure itself goes to the error output.
  EXPECT_EQ(out, "Demande de statut a " + options.default_node + "...\n");
  // Only the start and the end of the error are compared, because the text between them comes from
  // the system.
  EXPECT_TRUE(err.starts_with("❌ Aucun statut : connexion impossible vers " + options.default_node));
  EXPECT_TRUE(err.ends_with("\n   Astuce : lance d'abord le noeud, ou precise une adresse : status HOST:PORT\n"));
  r = run({"connect"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(err.starts_with("❌ Echec : connexion impossible vers "));

  // The reply carries a terminal sequence that clears the screen. An unexpected reply still counts
  // as an answer, hence status 0, but its text must be printed without the raw escape character,
  // or a peer could act on the user's terminal.
  ScriptedPeer odd(rt, [](const NodeMessage&) { return NodeMessage{NodeMessage::NewBlock{7, "\x1b[2J"}}; });
  r = run({"status", odd.addr});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(out.find("Reponse inattendue: NewBlock"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  r = run({"connect", odd.addr});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(out.find("Reponse inattendue: NewBlock"), std::string::npos);
}

// `peers` joins three sources: the status file, the live node and the address book. Their figures
// differ on purpose, with one outbound peer in the file and none on the live node, so each
// expected line shows which source it came from.
TEST_F(Cli, PeersReportsTheStatusFileTheLiveNodeAndThePeerBook) {
  TestNode node(rt);
  node.chain->blocks = fixed_chain();
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(node.addr.substr(node.addr.rfind(':') + 1)));
  NodeStatus st;
  // With no argument, `peers` takes its target from this port, so it has to be the running node's.
  st.listen_port = port;
  st.mode = "local-only";
  st.nat_detail = "loopback";
  st.external_addr = "203.0.113.9:8001";
  st.outbound = 1;
  st.outbound_peers = {"10.0.0.1:8001"};
  st.known = 55;
  st.banned = 1;
  // Zero means never updated and is shown as "maj jamais".
  st.updated = 0;
  std::string text;
  write_node_status_json(st, text);
  write("node_status.json", text);

  PeerFile book;
  // Read once for all records. The rows checked below are 101 to 103 seconds old, shown as 1
  // minute since minutes are rounded down, so the command has some 16 seconds to run before the
  // text would change.
  const std::uint64_t now = unix_now_secs();
  // Five records more than the table shows. The first was never seen, and records 1 and 2 have as
  // many failures as their number, to give two different backoffs.
  for (int i = 0; i < 55; ++i) {
    PeerRecord p;
    p.addr = "10.0." + std::to_string(i) + ".1:8001";
    p.source = "seed";
    p.last_seen = i == 0 ? 0 : now - 100 - i;
    p.failures = i < 3 ? static_cast<std::uint32_t>(i) : 0;
    p.height = 4;
    book.peers.push_back(p);
  }
  // Both a ban and failures on the same record, to show that the ban is the state reported.
  book.peers[3].banned_until = now + 600;
  book.peers[3].failures = 5;
  std::string peers;
  write_peer_file_json(book, peers);
  write("peers.json", peers);

  auto r = run({"peers"});
  EXPECT_EQ(r.exit_status, 0);
  std::vector<std::string> lines;
  // Each piece leaves out its newline and the search starts again just after it, so the final
  // newline adds no empty entry.
  for (std::size_t p = 0, q; p < out.size(); p = q + 1) {
    q = out.find('\n', p);
    lines.push_back(out.substr(p, q - p));
  }
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[0], "Noeud local (d'apres " + (dir_ / "node_status.json").string() + ", maj jamais) :");
  EXPECT_EQ(lines[1], "  " + format_node_status(st));
  EXPECT_EQ(lines[2], "  NAT     : loopback [203.0.113.9:8001]");
  EXPECT_EQ(lines[3], "  Connus  : 55 | bannis : 1");
  EXPECT_EQ(lines[4], "  Sortants: 10.0.0.1:8001");
  EXPECT_EQ(lines[5], "");
  // The target comes from the status file's port.
  EXPECT_EQ(lines[6], "Noeud 127.0.0.1:" + std::to_string(port) + " en ligne : port " + std::to_string(port) +
                          " | pairs relais 0 | mempool 0 | hauteur #4");
  EXPECT_EQ(lines[7], "  Pairs annonces (0) : -");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "Carnet d'adresses " + (dir_ / "peers.json").string() + " : 55 pair(s)");
  EXPECT_EQ(lines[10], "  ADRESSE                      SOURCE   HAUTEUR  VU               ECHECS  ETAT");
  EXPECT_EQ(lines.size(), 11u + 50);  // the first 50 records only
  // Record 1 is the most recently seen and heads the table, ahead of record 0 with its last_seen
  // of 0.
  EXPECT_EQ(lines[11], "  10.0.1.1:8001                seed     4        il y a 1 min     1       backoff 30s");
  EXPECT_EQ(lines[12], "  10.0.2.1:8001                seed     4        il y a 1 min     2       backoff 60s");
  EXPECT_EQ(lines[13], "  10.0.3.1:8001                seed     4        il y a 1 min     5       banni");

  // Without a status file and with a target that does not answer.
  std::filesystem::remove(dir_ / "node_status.json");
  r = run({"peers", options.default_node});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(out.starts_with("\nNoeud " + options.default_node + " injoignable : connexion impossible vers "));
}

TEST(PeerTable, StatesAndBackoff) {
  const std::uint64_t now = 1'000'000;
  struct Case {
    std::uint32_t failures;
    std::uint64_t last_seen, banned_until;
    const char* state;
  };
  // The backoff doubles from 30 seconds with each failure: 7 failures give 30 * 64 = 1920, and 8
  // would give 3840 but are held at 3600. Four billion failures must reach the same limit without
  // overflowing. With no failures, last_seen decides between "ok" and never contacted. A ban holds
  // while banned_until is later than now; when they are equal it is over and the backoff shows
  // again.
  for (const Case& c : {Case{0, 0, 0, "jamais contacte"}, Case{0, 5, 0, "ok"}, Case{1, 5, 0, "backoff 30s"},
                        Case{2, 0, 0, "backoff 60s"}, Case{7, 0, 0, "backoff 1920s"}, Case{8, 0, 0, "backoff 3600s"},
                        Case{4'000'000'000u, 0, 0, "backoff 3600s"}, Case{0, 5, now + 1, "banni"},
                        Case{9, 5, now, "backoff 3600s"}}) {
    PeerRecord p;
    p.failures = c.failures;
    p.last_seen = c.last_seen;
    p.banned_until = c.banned_until;
    EXPECT_EQ(peer_state_text(p, now), c.state) << c.failures;
  }
}

TEST(NodeCommand, PortArgumentAndRememberedStatusLine) {
  NodeSettings s;
  s.p2p_port = 8001;
  // 70000 does not fit a 16-bit port, so the setting keeps its earlier value.
  apply_command_settings(s, {"zephyrium-node", "node", "70000"});
  EXPECT_EQ(s.p2p_port, 8001);
  // Only the `node` command takes a port here; the same argument after `status` changes nothing.
  apply_command_settings(s, {"zephyrium-node", "status", "9000"});
  EXPECT_EQ(s.p2p_port, 8001);
  apply_command_settings(s, {"zephyrium-node", "node", "+9000"});
  EXPECT_EQ(s.p2p_port, 9000);

  // Holds the last line given out between calls. A line is returned only when it differs from this
  // one, so a status that stays the same is not repeated.
  std::string last;
  EXPECT_FALSE(changed_status_line(last, std::nullopt));
  EXPECT_EQ(changed_status_line(last, std::string("a")), "a");
  EXPECT_FALSE(changed_status_line(last, std::string("a")));
  EXPECT_FALSE(changed_status_line(last, std::nullopt));
  EXPECT_EQ(changed_status_line(last, std::string("b")), "b");
}

TEST(ExplorerSourceArgs, SplitAndLastSourceWins) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    ExplorerSource source;
  };
  // A HOST:PORT or a name ending in .onion is a source, and so are the offline switches; what
  // remains is positional, in its original order. When several sources are given the last one
  // counts, whether node or offline. The bare word "onion", the upper-case "-O" and an empty
  // argument are not sources and stay positional, which leaves the default source.
  for (const Case& c : std::vector<Case>{
           {{"10", "--offline"}, {"10"}, {ExplorerSource::offline, {}}},
           {{"x.onion", "127.0.0.1:9000"}, {}, {ExplorerSource::node, "127.0.0.1:9000"}},
           {{"node.onion"}, {}, {ExplorerSource::node, "node.onion"}},
           {{"abc", ""}, {"abc", ""}, {}},
           {{"[::1]:8001", "-o"}, {}, {ExplorerSource::offline, {}}},
           {{"--local", "[::1]:8001", "12"}, {"12"}, {ExplorerSource::node, "[::1]:8001"}},
           {{"-O", "onion"}, {"-O", "onion"}, {}}}) {
    auto split = explorer_source(c.args);
    EXPECT_EQ(split.positional, c.positional);
    EXPECT_EQ(split.source, c.source);
  }
}

}  // namespace
}  // namespace corvane::testing
