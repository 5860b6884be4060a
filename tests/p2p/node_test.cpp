/*
 * Sends messages to a node and checks its answers, the points it charges, what it stores and what
 * it passes on. Some tests use a blocking client, so a request crosses the framing, the accept
 * loop and the handler; others call handle_peer_message directly with a made-up remote address,
 * because a socket client here is always 127.0.0.1. Relays and penalties can land after the
 * answer, so tests poll for them or use a Ping as a barrier. Timeouts, limits, task hooks and the
 * catch-up time are shared by the whole process, so tests that set them reset them at the end.
 */
#include <set>

#include "net_harness.hpp"
#include "node/p2p/store_chain.hpp"
#include "node/privacy/txid.hpp"
#include "tests/support/conf_fixture.hpp"
#include "tests/support/data_dir.hpp"
#include "node/p2p/peer_addr.hpp"
#include "node/common/settings.hpp"

namespace corvane {
namespace {

using testing::Client;
using testing::eventually;
using testing::misbehavior_of;
using testing::Runtime;
using testing::TestNode;
using M = NodeMessage;
using namespace std::chrono_literals;

M hello(std::uint16_t from_port, std::uint32_t height = 0) { return M{M::Hello{from_port, 2, height, "", true}}; }

// The default amount is not zero because MemoryChain refuses 0, and the empty signature passes its
// check.
MempoolTx pool_tx(const std::string& id, std::uint64_t amount = 5) {
  MempoolTx tx;
  tx.tx_id = id;
  tx.amount = amount;
  tx.sender = "CV1sender";
  return tx;
}

// Blocks made from consecutive indexes link up, and block 1 fits an empty MemoryChain. Each
// carries one unsigned transaction, which matters from index 54 on, where tests clear it to get an
// acceptable block.
MinedBlock block_at(std::uint32_t index) {
  MinedBlock b;
  b.index = index;
  b.hash = "h" + std::to_string(index);
  b.previous_hash = index == 1 ? "0" : "h" + std::to_string(index - 1);
  b.timestamp = 1000 + index;
  Transaction tx;
  tx.tx_id = "tx" + std::to_string(index);
  b.transactions.push_back(tx);
  return b;
}

std::uint16_t port_of(const std::string& addr) {
  return static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

TEST(Listener, ConnectionLimitAndBans) {
  Runtime rt;
  TestNode node(rt);
  // auto takes a copy here, while the lines below write through the reference that the same
  // function returns.
  auto saved = p2p_timeouts();
  auto saved_limits = p2p_limits();
  // The clients opened below stay silent, so the read timeout has to outlast the time needed to
  // open them.
  p2p_timeouts().frame_read = 20s;
  // Every client here is 127.0.0.1: lift the per-address limit to reach the total.
  p2p_limits().inbound_per_addr = p2p_limits().inbound_per_group = 1000;
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 256; ++i) open.push_back(std::make_unique<Client>(node.addr));
  // The total must be reached before the surplus client connects, or that client could take one of
  // the 256 places.
  ASSERT_TRUE(eventually([&] { return node.ctx.inbound_connections->load() == 256; }));
  Client surplus(node.addr);
  EXPECT_TRUE(surplus.closed_by_server());
  open.pop_back();  // one ends: room again
  // The server notices the close on its own threads, so wait for the freed place before trying to
  // fill it.
  ASSERT_TRUE(eventually([&] { return node.ctx.inbound_connections->load() == 255; }));
  Client next(node.addr);
  next.send(M{M::Ping{}});
  auto pong = next.receive();
  ASSERT_TRUE(pong);
  EXPECT_TRUE(std::holds_alternative<M::Pong>(pong->value));
  open.clear();
  p2p_timeouts() = saved;
  p2p_limits() = saved_limits;

  {
    // The lock ends with this block, before the connection whose fate depends on the entry.
    std::lock_guard l(node.ctx.peer_book->mutex);
    node.ctx.peer_book->book.ip_scores["127.0.0.1"].banned_until = unix_now_secs() + 60;
  }
  Client banned(node.addr);
  EXPECT_TRUE(banned.closed_by_server());
  {
    std::lock_guard l(node.ctx.peer_book->mutex);
    // A ban is judged by its end time, so one second in the past is enough and nothing has to be
    // erased.
    node.ctx.peer_book->book.ip_scores["127.0.0.1"].banned_until = unix_now_secs() - 1;
  }
  Client again(node.addr);
  again.send(M{M::Ping{}});
  EXPECT_TRUE(again.receive());
}

// Each case says Hello, sends its frames, then checks whether the connection survived and what it
// cost.
TEST(Listener, BadFramesCostPointsAndClose) {
  Runtime rt;
  TestNode node(rt);
  struct Case {
    std::vector<std::string> frames;
    std::uint32_t points;
    bool closed;
  };
  // A correct length over a body that isn't JSON, so the fault lies in the content and not in the
  // prefix.
  const std::string junk = testing::frame_of(3, "{{{");
  // A length of 10,000,001 costs 50 points and closes at once; a zero length closes free of
  // charge. Each unreadable body costs 10: two make 20 and leave the connection open, the third
  // makes 30 and closes it. The valid TxAck in the last case shows that a good frame in between
  // doesn't restart that count.
  const Case cases[] = {
      {{testing::frame_of(10'000'001, "")}, 50, true},
      {{testing::frame_of(0, "")}, 0, true},
      {{junk, junk}, 20, false},
      {{junk, testing::frame_of(M{M::TxAck{}}), junk, junk}, 30, true},
  };
  std::uint16_t port = 41000;
  // A new port per case gives a new announced address, whose score starts at 0.
  for (const auto& c : cases) {
    ++port;
    Client client(node.addr);
    client.send(hello(port));
    // The answer shows that the Hello was handled, so the coming penalties have an announced
    // address to go to.
    ASSERT_TRUE(client.receive());
    for (const auto& f : c.frames) client.send(f);
    if (c.closed) {
      EXPECT_TRUE(client.closed_by_server());
    } else {
      // An answered Ping proves the connection outlived the bad frames sent before it.
      client.send(M{M::Ping{}});
      EXPECT_TRUE(client.receive());
    }
    std::string announced = "127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(eventually([&] { return misbehavior_of(node.ctx, announced) == c.points; })) << announced;
  }
}

TEST(Listener, HandlerFailureClosesOnlyItsConnection) {
  Runtime rt;
  TestNode node(rt);
  Client bystander(node.addr);
  bystander.send(M{M::Ping{}});
  // The answer proves that this connection is accepted and served before the other one fails.
  ASSERT_TRUE(bystander.receive());
  Client failing(node.addr);
  failing.send(hello(42001));
  ASSERT_TRUE(failing.receive());
  node.chain->fail_counts = true;  // GetStatus now fails inside the handler
  failing.send(M{M::GetStatus{}});
  EXPECT_TRUE(failing.closed_by_server());
  // An exception in the handler is charged to the peer that sent the request, at 50 points.
  EXPECT_TRUE(eventually([&] { return misbehavior_of(node.ctx, "127.0.0.1:42001") == 50; }));
  node.chain->fail_counts = false;
  bystander.send(M{M::Ping{}});
  EXPECT_TRUE(bystander.receive());
  // The one left is the bystander. It never said Hello, so once the failed connection is cleaned
  // up no announced address may remain.
  EXPECT_TRUE(eventually([&] { return node.ctx.inbound_connections->load() == 1; }));
  std::lock_guard l(node.ctx.inbound_announced->mutex);
  EXPECT_TRUE(node.ctx.inbound_announced->value.empty());
}

TEST(Inbound, TransactionsStoredOnceAndRelayedOnward) {
  Runtime rt;
  // The sender has a listening node of its own so that a relay sent back to it would show up in
  // that node's chain.
  TestNode a(rt), b(rt), sender_node(rt);
  // B is a live peer of A; the sender announces its own listening node.
  Client b_link(a.addr);
  b_link.send(hello(port_of(b.addr)));
  ASSERT_TRUE(b_link.receive());
  Client sender(a.addr);
  sender.send(hello(port_of(sender_node.addr)));
  ASSERT_TRUE(sender.receive());
  // Read without polling: a peer has to be live by the time its Hello is answered.
  ASSERT_EQ(live_peer_count(a.ctx), 2u);

  MempoolTx tx = pool_tx("tx-relayed");
  // B must receive 15, since a relay adds one to the count.
  tx.relay_count = 14;
  // The second round sends a duplicate, which gets the same acknowledgement as the first copy but
  // is neither stored nor relayed again.
  for (int round = 0; round < 2; ++round) {
    sender.send(M{M::NewTx{tx}});
    auto ack = sender.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(std::get<M::TxAck>(ack->value), (M::TxAck{"tx-relayed", true, 1}));
  }
  ASSERT_TRUE(eventually([&] { return b.chain->stores == 1; }));
  EXPECT_EQ(b.chain->pool.at(0).relay_count, 15u);
  // That nothing arrives can't be polled for, so leave time for a wrong relay to show.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(a.chain->stores, 1);
  EXPECT_EQ(sender_node.chain->stores, 0);  // never back to where it came from

  struct Case {
    MempoolTx tx;
    bool accepted;
    std::uint32_t points;
  };
  MempoolTx unsigned_tx = pool_tx("tx-bad");
  unsigned_tx.signature = "bad";
  MempoolTx spent_relays = pool_tx("tx-relayed-enough");
  spent_relays.relay_count = TX_RELAY_LIMIT;  // kept here, sent no further
  // The points are running totals. The bad signature costs 25; the zero amount is refused by the
  // pool at no cost, and the last one is accepted, so both stay at 25.
  const Case cases[] = {{unsigned_tx, false, 25}, {pool_tx("tx-refused", 0), false, 25}, {spent_relays, true, 25}};
  for (const auto& c : cases) {
    sender.send(M{M::NewTx{c.tx}});
    auto ack = sender.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(std::get<M::TxAck>(ack->value).accepted, c.accepted) << c.tx.tx_id;
    EXPECT_EQ(misbehavior_of(a.ctx, sender_node.addr), c.points) << c.tx.tx_id;
  }
  // Only a transaction this node stored with relays left goes on: the known one, the refused ones and
  // the one at the relay limit reached B never.
  std::this_thread::sleep_for(100ms);
  // submissions is compared because it also counts duplicates, so a second relay of the known
  // transaction couldn't hide.
  EXPECT_EQ(b.chain->submissions, 1);
}

TEST(Inbound, ConfidentialPoolFullIsNoFaultOfTheSender) {
  Runtime rt;
  TestNode node(rt);
  // With no room at all, the first transaction meets a full pool. An empty ConfTx will do, since
  // MemoryChain doesn't validate it.
  node.chain->conf_capacity = 0;
  Client client(node.addr);
  client.send(hello(43001));
  ASSERT_TRUE(client.receive());
  client.send(M{M::NewConfTx{ConfTx{}}});
  auto ack = client.receive();
  ASSERT_TRUE(ack);
  EXPECT_FALSE(std::get<M::TxAck>(ack->value).accepted);
  EXPECT_EQ(misbehavior_of(node.ctx, "127.0.0.1:43001"), 0u);
}

// The real pools over a data directory whose confidential pool file cannot be saved (its
// "json.tmp" sibling is a folder): the refusal is our own disk's, so the sender keeps its score,
// while a transaction refused for itself costs 25 points.
class InboundFiles : public testing::DataDirTest {};

// Sends one valid and one altered transaction to the same node, so the two refusals differ in
// their cause and in their cost.
TEST_F(InboundFiles, ConfidentialPoolThatCannotBeSavedIsNoFaultOfTheSender) {
  testing::ConfFixture wallet;
  wallet.add_outputs(4, 100, 1);
  // The account needs a balance that covers the migrations of 10 below.
  credit_balance(wallet.state, wallet.account, 100);
  wallet.state.block_height = 64;
  // The node works from the data directory, so the wallet's state has to be on disk before a
  // transaction is judged against it.
  save_chain_state(wallet.state);
  // The inner folder keeps the outer one from being empty, so it can be neither opened as a file
  // nor removed by a plain delete.
  std::filesystem::create_directories(path("zephyrium_confpool.json.tmp") / "inside");

  Runtime rt;
  // Built by hand in the same order as TestNode, which would bring a MemoryChain instead of the
  // stored one.
  tcp::acceptor acceptor(rt.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  auto chain = make_node_chain(BlockStore{std::make_shared<SharedChain>(), std::make_shared<StateCache>()});
  NodeContext ctx = build_node_context(port, chain, std::make_shared<SharedPeerBook>());
  asio::co_spawn(rt.ioc(), accept_loop(std::move(acceptor), ctx), asio::detached);
  Client client("127.0.0.1:" + std::to_string(port));
  client.send(hello(43002));
  ASSERT_TRUE(client.receive());

  const ConfTx good = wallet.migration(10, 1, 1);
  client.send(M{M::NewConfTx{good}});
  auto ack = client.receive();
  ASSERT_TRUE(ack);
  // The acknowledgement names the transaction but reports it as not accepted, with nothing in the
  // pool.
  EXPECT_EQ(std::get<M::TxAck>(ack->value), (M::TxAck{conf_txid(good), false, 0}));
  EXPECT_EQ(misbehavior_of(ctx, "127.0.0.1:43002"), 0u);

  ConfTx forged = wallet.migration(10, 1, 2);
  // The signature covers an amount of 10, so 11 makes the transaction itself invalid and the
  // refusal is charged.
  std::get<MigrationTx>(forged.body).amount = 11;  // no longer what was signed
  client.send(M{M::NewConfTx{forged}});
  ack = client.receive();
  ASSERT_TRUE(ack);
  EXPECT_FALSE(std::get<M::TxAck>(ack->value).accepted);
  EXPECT_EQ(misbehavior_of(ctx, "127.0.0.1:43002"), 25u);
}

TEST(Inbound, AnswersMatchTheChain) {
  Runtime rt;
  TestNode node(rt);
  Client c(node.addr);
  // Sends one request and waits for its answer. It uses EXPECT because gtest's ASSERT macros need
  // a function returning void; with no answer it returns a default message, and a std::get for
  // another type then throws.
  auto ask = [&](M m) {
    c.send(m);
    auto answer = c.receive();
    EXPECT_TRUE(answer);
    return answer.value_or(M{});
  };
  // Before any block: index 0, hash "0" and a work of zero, written as a decimal string.
  EXPECT_EQ(std::get<M::ChainTip>(ask(M{M::GetChainTip{}}).value), (M::ChainTip{0, "0", "0"}));
  {
    // The server's threads read these vectors, so they are filled under the chain's lock.
    std::lock_guard l(node.chain->mutex);
    for (std::uint32_t i = 1; i <= 3; ++i) node.chain->blocks.push_back(block_at(i));
    node.chain->pool = {pool_tx("p1"), pool_tx("p2")};
  }
  auto summary = std::get<M::ChainSummary>(ask(M{M::GetChainSummary{}}).value).summary;
  EXPECT_EQ(summary.height, 3u);
  EXPECT_EQ(summary.last_hash, "h3");
  // block_at sets the time to 1000 + index, so block 3 gives 1003.
  EXPECT_EQ(summary.last_block_time_ms, 1003u);
  EXPECT_EQ(summary.mempool.value, 2u);
  auto info = std::get<M::TxInfo>(ask(M{M::GetTx{"tx2"}}).value).info;
  ASSERT_TRUE(info);
  EXPECT_EQ(info->block_index, 2u);
  EXPECT_EQ(info->block_hash, "h2");
  // Identifiers are case-sensitive, and an unknown one gets a TxInfo without content, not silence.
  EXPECT_FALSE(std::get<M::TxInfo>(ask(M{M::GetTx{"TX2"}}).value).info);
  auto since = std::get<M::Blocks>(ask(M{M::GetBlocksSince{1, 10}}).value).blocks;
  // The start index itself is left out: after 1 come blocks 2 and 3.
  EXPECT_EQ(since, (std::vector<MinedBlock>{block_at(2), block_at(3)}));
  // MemoryChain would return nothing for a limit of 0, so the single entry shows that the handler
  // raised it to 1.
  EXPECT_EQ(std::get<M::MempoolSnapshot>(ask(M{M::GetMempool{0}}).value).txs.size(), 1u);
  // The limit itself, one above it and one far above. The pool holds two entries, so the clamp
  // shows in the limit the chain was given and not in the answer's size.
  for (std::uint64_t asked : {10'000u, 10'001u, 1'000'000u}) {
    ASSERT_TRUE(std::holds_alternative<M::MempoolSnapshot>(ask(M{M::GetMempool{asked}}).value));
    EXPECT_EQ(node.chain->mempool_limit_asked, 10'000u) << asked;  // a snapshot is at most 10,000 entries
  }
  EXPECT_EQ(std::get<M::ChainTip>(ask(M{M::GetChainTip{}}).value),
            (M::ChainTip{3, "h3", "3541774862152233910272"}));  // 3 * 2^70
  auto status = std::get<M::Status>(ask(M{M::GetStatus{}}).value);
  // The last two values are the two pooled transactions and the height of 3.
  EXPECT_EQ(status, (M::Status{node.ctx.listen_port, 0, 2, 3}));
  // Answers and acknowledgements get nothing back; the connection stays usable.
  c.send(M{M::Pong{}});
  c.send(M{M::TxAck{}});
  // Answers come back in order, so a reply to either message above would be read here instead of
  // the Pong.
  EXPECT_TRUE(std::holds_alternative<M::Pong>(ask(M{M::Ping{}}).value));
}

TEST(Inbound, BlocksAreCheckedImportedAndRelayed) {
  Runtime rt;
  TestNode a(rt), b(rt), sender_node(rt);
  // Filled before any client connects. The next block is then 54, the first one whose signatures
  // are checked on arrival.
  for (std::uint32_t i = 1; i <= 53; ++i) a.chain->blocks.push_back(block_at(i));
  Client b_link(a.addr);
  b_link.send(hello(port_of(b.addr)));
  ASSERT_TRUE(b_link.receive());
  Client sender(a.addr);
  sender.send(hello(port_of(sender_node.addr)));
  ASSERT_TRUE(sender.receive());

  // From index 54 a block's transparent transactions must carry valid signatures; before, they are
  // the chain's to judge.
  sender.send(M{M::NewBlockFull{block_at(53)}});
  // Messages on one connection are handled in order, so the Pong means block 53 has been dealt
  // with and a score of 0 is final.
  sender.send(M{M::Ping{}});
  ASSERT_TRUE(sender.receive());
  EXPECT_EQ(misbehavior_of(a.ctx, sender_node.addr), 0u);
  sender.send(M{M::NewBlockFull{block_at(54)}});
  // The unsigned transaction in block 54 costs 40 points, and the block never reaches the chain.
  EXPECT_TRUE(eventually([&] { return misbehavior_of(a.ctx, sender_node.addr) == 40; }));
  EXPECT_EQ(a.chain->tip_index(), 53u);

  // B needs the same 53 blocks before the good one is sent, or the relayed block 54 wouldn't
  // extend its tip.
  b.chain->blocks = a.chain->blocks;
  MinedBlock good = block_at(54);
  // Without transactions there is no signature to check, so the same index now passes.
  good.transactions.clear();
  sender.send(M{M::NewBlockFull{good}});
  ASSERT_TRUE(eventually([&] { return a.chain->tip_index() == 54; }));
  EXPECT_TRUE(eventually([&] { return b.chain->tip_index() == 54; }));  // relayed to the live peer
  {
    std::lock_guard l(a.ctx.best_peer_height->mutex);
    EXPECT_EQ(a.ctx.best_peer_height->value, 54u);
  }
  // A block that adds nothing here goes no further, and none goes back to where it came from.
  MinedBlock detached = block_at(60);
  detached.transactions.clear();
  sender.send(M{M::NewBlockFull{detached}});
  sender.send(M{M::Ping{}});
  ASSERT_TRUE(sender.receive());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a.chain->tip_index(), 54u);
  // The one segment is block 54. The count includes useless offers, so a relay of block 60 would
  // have made it 2.
  EXPECT_EQ(b.chain->segments_offered, 1);
  EXPECT_EQ(sender_node.chain->segments_offered, 0);
}

// Block servers keep their slot when inbound peers are evicted: only a batch that added blocks makes one.
TEST(Inbound, OnlyABatchThatAddsBlocksMakesItsSenderABlockServer) {
  Runtime rt;
  TestNode node(rt);
  // Block 5 can't follow an empty chain, while block 1 can. Each comes from its own address, since
  // the mark is kept per host. Blocks gets no answer in either case.
  EXPECT_FALSE(rt.run(handle_peer_message(M{M::Blocks{{block_at(5)}}}, "203.0.113.77:8001", node.ctx)));
  EXPECT_FALSE(is_block_server("203.0.113.77"));
  EXPECT_FALSE(rt.run(handle_peer_message(M{M::Blocks{{block_at(1)}}}, "203.0.113.78:8001", node.ctx)));
  EXPECT_EQ(node.chain->tip_index(), 1u);
  EXPECT_TRUE(is_block_server("203.0.113.78"));
}

TEST(Inbound, HelloAndPeerLists) {
  Runtime rt;
  TestNode node(rt);
  Client c(node.addr);
  // A connection to itself: empty list, its address becomes a self address.
  c.send(M{M::Hello{45001, 2, 0, node.ctx.node_id, true}});
  // The Hello carries the node's own identifier, which is how it recognises itself.
  EXPECT_EQ(std::get<M::PeerList>(c.receive()->value).peers, std::vector<std::string>{});
  {
    std::lock_guard l(node.ctx.peer_book->mutex);
    EXPECT_TRUE(is_self_addr(node.ctx.peer_book->book, "127.0.0.1:45001"));
  }
  std::vector<std::string> many;
  for (int i = 0; i < 201; ++i) many.push_back("198.51." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":1");
  many.insert(many.begin(), "10.0.0.5:8001");  // from 127.0.0.1, a LAN peer: kept
  c.send(M{M::PeerList{many}});
  // A PeerList gets no answer, so the Pong tells when it has been taken in.
  c.send(M{M::Ping{}});
  ASSERT_TRUE(c.receive());
  {
    std::lock_guard l(node.ctx.peer_book->mutex);
    EXPECT_TRUE(node.ctx.peer_book->book.records.count("10.0.0.5:8001"));
    // The 50 taken are the LAN address and 49 from the group; 32 of those fit, and 1 + 32 = 33.
    EXPECT_EQ(node.ctx.peer_book->book.records.size(), 33u);  // 50 offered, group v4:198.51 capped at 32
  }
  // From groups of their own, the first 50 of a list are taken, and no more.
  std::vector<std::string> spread;
  // The second number changes each time, so each address is in a different group and the cap of 32
  // doesn't interfere.
  for (int i = 1; i <= 60; ++i) spread.push_back("5." + std::to_string(i) + ".0.1:8001");
  c.send(M{M::PeerList{spread}});
  c.send(M{M::Ping{}});
  ASSERT_TRUE(c.receive());
  std::lock_guard l(node.ctx.peer_book->mutex);
  EXPECT_EQ(node.ctx.peer_book->book.records.size(), 83u);
  EXPECT_TRUE(node.ctx.peer_book->book.records.count("5.50.0.1:8001"));
  EXPECT_FALSE(node.ctx.peer_book->book.records.count("5.51.0.1:8001"));
}

TEST(Inbound, PublicPeerListsNeverLeadToLocalAddresses) {
  Runtime rt;
  TestNode node(rt), local_service(rt);
  const std::string port = std::to_string(port_of(local_service.addr));
  const std::vector<std::string> offered = {"localhost:" + port,  "127.1:" + port,  "2130706433:" + port,
                                            "0x7f000001:" + port, "127.0.0.1:" + port, "peer.example.org:8001"};
  // The list must come from a public address, since a LAN peer may announce local ones.
  rt.run(handle_peer_message(M{M::PeerList{offered}}, "203.0.113.9:8001", node.ctx));
  {
    std::lock_guard l(node.ctx.peer_book->mutex);
    std::set<std::string> kept;
    for (const auto& [addr, rec] : node.ctx.peer_book->book.records) kept.insert(addr);
    // A name is kept, what it leads to being known only when it is dialled; but localhost is
    // this machine whatever resolves it.
    EXPECT_EQ(kept, (std::set<std::string>{"peer.example.org:8001"}));
  }
  // Dialled as a name other peers gave, it must not reach the local service.
  auto refused = rt.run(request_peer("localhost:" + port, M{M::Ping{}}, 4s, 4s, NameRule::public_only));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("localhost designe une adresse locale : refuse"), std::string::npos) << refused.error();
  // No connection was counted, so the refusal came before dialling and not after the exchange.
  EXPECT_EQ(local_service.ctx.inbound_connections->load(), 0u);
  // The operator's own names still reach local nodes.
  auto allowed = rt.run(request_peer("localhost:" + port, M{M::Ping{}}, 4s, 4s));
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_TRUE(std::holds_alternative<M::Pong>(allowed->value));
  for (const char* a : {"0.0.0.0", "127.9.9.9", "10.1.2.3", "192.168.0.1", "::1", "::ffff:127.0.0.1", "fe80::1"})
    EXPECT_TRUE(is_local_endpoint(asio::ip::make_address(a))) << a;
  for (const char* a : {"203.0.113.9", "2001:db8::1", "::ffff:198.51.100.1"})
    EXPECT_FALSE(is_local_endpoint(asio::ip::make_address(a))) << a;
}

// A turn is held for as long as its object lives. The failed attempt takes no place, so dropping
// one turn from the full set is enough for the next to succeed.
TEST(Listener, LargeAnswersTakeTurns) {
  std::vector<std::unique_ptr<LargeAnswerTurn>> turns;
  for (std::size_t i = 0; i < MAX_LARGE_ANSWERS; ++i) {
    turns.push_back(std::make_unique<LargeAnswerTurn>());
    EXPECT_TRUE(turns.back()->taken());
  }
  EXPECT_FALSE(LargeAnswerTurn().taken());
  turns.pop_back();
  EXPECT_TRUE(LargeAnswerTurn().taken());
}

// A Hello written by a client that puts absent optional fields as null: read as absent (no
// node identifier, reachable), answered, and not charged as an unreadable frame.
TEST(Inbound, HelloWithNullOptionalFieldsIsAnswered) {
  Runtime rt;
  TestNode node(rt);
  Client c(node.addr);
  // If the nulls made the frame unreadable, each would cost 10 points and the third would close
  // the connection. The repeats also show that one peer is made live once.
  for (int i = 0; i < 12; ++i) {
    const std::string body =
        R"({"Hello":{"from_port":43010,"version":2,"height":0,"node_id":null,"reachable":null}})";
    c.send(testing::frame_of(static_cast<std::uint32_t>(body.size()), body));
    auto answer = c.receive();
    ASSERT_TRUE(answer) << i;
    EXPECT_TRUE(std::holds_alternative<M::PeerList>(answer->value));
  }
  EXPECT_EQ(misbehavior_of(node.ctx, "127.0.0.1:43010"), 0u);
  EXPECT_EQ(live_peer_count(node.ctx), 1u);  // reachable: made live
}

// The sync hook and the catch-up hook, counted; each sync holds its slot until released.
struct CountedTasks {
  // Atomic because the hooks can run on the runtime's threads while the test reads the counts.
  std::atomic<int> syncs{0};
  std::atomic<int> catch_ups{0};
  std::vector<std::string> targets;
  std::mutex mutex;
  // The hooks capture this, so the object has to outlive their use; the destructor removes them.
  CountedTasks() {
    PeerTasks t;
    // Never lowers hello_sync_inflight, so a test decides when a sync counts as finished.
    t.sync_from_new_peer = [this](const NodeContext&, std::string target) {
      std::lock_guard l(mutex);
      targets.push_back(std::move(target));
      ++syncs;
    };
    t.catch_up_task = [this](const NodeContext&, std::vector<std::string>) { ++catch_ups; };
    set_peer_tasks(std::move(t));
    // The counter belongs to the process and the hook never lowers it, so it is reset on both
    // sides of a test.
    hello_sync_inflight() = 0;
  }
  ~CountedTasks() {
    set_peer_tasks({});
    hello_sync_inflight() = 0;
  }
};

// Runs the handler to its end before returning, so callers need no polling. It works on a clone,
// whose tables are shared with ctx, so the effects are visible there.
std::optional<M> handle(Runtime& rt, const NodeContext& ctx, M message, std::string remote) {
  return rt.run(handle_peer_message(std::move(message), std::move(remote), clone_node_context(ctx)));
}

TEST(Inbound, HelloFromAPublicAddressThatIsNotReachable) {
  Runtime rt;
  TestNode node(rt);
  CountedTasks tasks;
  // The connection comes from port 50123 but announces 8001, so the two addresses checked below
  // differ.
  auto answer = handle(rt, node.ctx, M{M::Hello{8001, 2, 0, "", false}}, "203.0.113.5:50123");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<M::PeerList>(answer->value));
  {
    std::lock_guard l(node.ctx.peer_book->mutex);
    EXPECT_TRUE(node.ctx.peer_book->book.records.empty());
  }
  EXPECT_EQ(live_peer_count(node.ctx), 0u);
  {
    std::lock_guard l(node.ctx.recent_inbound->mutex);
    // The peer is still remembered as a recent inbound one, under its announced address, although
    // it is neither learnt nor live.
    EXPECT_EQ(node.ctx.recent_inbound->value.count("203.0.113.5:8001"), 1u);
  }
  {
    std::lock_guard l(node.ctx.inbound_announced->mutex);
    // The key is the connection's own address and the value the announced one, which lets later
    // messages on that connection be charged to the right peer.
    EXPECT_EQ(node.ctx.inbound_announced->value.at("203.0.113.5:50123"), "203.0.113.5:8001");
  }
  // From a LAN address the same Hello is learnt and made live; so is a reachable public one.
  handle(rt, node.ctx, M{M::Hello{8001, 2, 0, "", false}}, "192.168.1.20:50123");
  handle(rt, node.ctx, M{M::Hello{8001, 2, 0, "", true}}, "198.51.100.9:40000");
  {
    std::lock_guard l(node.ctx.peer_book->mutex);
    const auto& records = node.ctx.peer_book->book.records;
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at("192.168.1.20:8001").source, "inbound");
    EXPECT_EQ(records.count("198.51.100.9:8001"), 1u);
  }
  EXPECT_EQ(live_peer_count(node.ctx), 2u);
  // The three Hellos claim height 0, and so does the empty chain.
  EXPECT_EQ(tasks.syncs.load(), 0);  // none is above our tip
}

TEST(Inbound, HelloAboveTheTipStartsAtMostTwoSyncs) {
  Runtime rt;
  TestNode node(rt);
  node.chain->blocks.push_back(block_at(1));
  node.chain->blocks.push_back(block_at(2));
  CountedTasks tasks;
  // Height 2 equals the tip and starts nothing; a peer must claim at least 3.
  handle(rt, node.ctx, M{M::Hello{8001, 2, 2, "", true}}, "198.51.100.1:1000");  // at the tip
  EXPECT_EQ(tasks.syncs.load(), 0);
  handle(rt, node.ctx, M{M::Hello{8001, 2, 3, "", true}}, "198.51.100.2:1000");
  EXPECT_EQ(tasks.syncs.load(), 1);
  // The slot is taken before the hook runs and stays taken after it returns.
  EXPECT_EQ(hello_sync_inflight().load(), 1u);
  handle(rt, node.ctx, M{M::Hello{8002, 2, 9, "", true}}, "198.51.100.3:1000");
  handle(rt, node.ctx, M{M::Hello{8003, 2, 9, "", true}}, "198.51.100.4:1000");  // two run already
  EXPECT_EQ(tasks.syncs.load(), 2);
  EXPECT_EQ(hello_sync_inflight().load(), 2u);
  {
    std::lock_guard l(tasks.mutex);
    // The third peer is dropped, not queued: it is missing here and doesn't start later when a
    // slot frees up.
    EXPECT_EQ(tasks.targets, (std::vector<std::string>{"198.51.100.2:8001", "198.51.100.3:8002"}));
  }
  // Plays the part of a finished sync, since the counting hook never gives its slot back.
  hello_sync_inflight().fetch_sub(1);  // one ends: room for the next
  handle(rt, node.ctx, M{M::Hello{8004, 2, 9, "", true}}, "198.51.100.5:1000");
  EXPECT_EQ(tasks.syncs.load(), 3);
}

TEST(Inbound, CatchUpStartsAtMostOnceInFiveSeconds) {
  Runtime rt;
  TestNode node(rt);
  CountedTasks tasks;
  add_live_peer(node.ctx, "198.51.100.7:8001");
  // A last start at time 0 lies far enough back for the first request to go through.
  last_catch_up_secs() = 0;
  // Blocks above the tip that cannot be integrated each ask for a catch-up.
  for (std::uint32_t i = 5; i < 8; ++i) handle(rt, node.ctx, M{M::NewBlockFull{block_at(i)}}, "198.51.100.7:5000");
  // Blocks 5, 6 and 7 each ask, but the first start holds back the other two.
  EXPECT_EQ(tasks.catch_ups.load(), 1);
  // Moves the last start instead of waiting: 4 seconds ago is still too soon, 5 is enough.
  last_catch_up_secs() = unix_now_secs() - 4;
  trigger_catch_up(node.ctx);
  EXPECT_EQ(tasks.catch_ups.load(), 1);
  last_catch_up_secs() = unix_now_secs() - 5;
  trigger_catch_up(node.ctx);
  EXPECT_EQ(tasks.catch_ups.load(), 2);
  last_catch_up_secs() = 0;
}

TEST(Inbound, PeerListPenaltyFromTwoHundredAndOneEntries) {
  Runtime rt;
  TestNode node(rt);
  for (std::size_t n : {200u, 201u}) {
    const std::string remote = "198.51.100." + std::to_string(n - 190) + ":5000";
    std::vector<std::string> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back("203.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":1");
    // Called before the lock is taken, because the handler needs the same peer book.
    EXPECT_FALSE(handle(rt, node.ctx, M{M::PeerList{list}}, remote));
    std::lock_guard l(node.ctx.peer_book->mutex);
    const auto& scores = node.ctx.peer_book->book.ip_scores;
    // Scores are kept per IP, so the port is cut off; an IP never charged has no entry and counts
    // as 0.
    const auto it = scores.find(remote.substr(0, remote.find(':')));
    EXPECT_EQ(it == scores.end() ? 0u : it->second.score, n == 201 ? 20u : 0u) << n;
  }
}

TEST(Inbound, HelloFromABannedAddressGetsNoAnswer) {
  Runtime rt;
  TestNode node(rt);
  {
    std::lock_guard l(node.ctx.peer_book->mutex);
    ::testing::internal::CaptureStdout();
    // 100 points ban the address. The penalty names port 8001 and the Hello comes from port 6000,
    // so the ban holds for the whole IP.
    penalize_peer(node.ctx.peer_book->book, "198.51.100.8:8001", 100, "test");
    ::testing::internal::GetCapturedStdout();
  }
  EXPECT_FALSE(handle(rt, node.ctx, M{M::Hello{8001, 2, 0, "", true}}, "198.51.100.8:6000"));
  std::lock_guard l(node.ctx.recent_inbound->mutex);
  // A banned peer's Hello is dropped before it leaves a trace among the recent inbound peers.
  EXPECT_TRUE(node.ctx.recent_inbound->value.empty());
}

TEST(Context, PeerListForHidesLocalAddressesFromPublicRequesters) {
  // Nothing below asks the chain anything, so a null one is enough.
  auto ctx = build_node_context(8001, nullptr, std::make_shared<SharedPeerBook>());
  // Cloned before the tables are filled, so what the copy sees later can't come from the moment of
  // cloning.
  auto copy = clone_node_context(ctx);
  {
    std::lock_guard l(ctx.peer_book->mutex);
    for (auto a : {"10.0.0.5:8001", "203.0.113.5:8001", "198.51.100.9:8001"}) {
      add_known_peer(ctx.peer_book->book, a, "pex");
      note_peer_success(ctx.peer_book->book, a, 0);
    }
    ctx.peer_book->book.records.at("198.51.100.9:8001").failures = 3;
  }
  // A public requester gets one address: the LAN one is hidden and the failing one left out. A LAN
  // requester gets the LAN one as well, hence 2.
  EXPECT_EQ(peer_list_for(copy, "203.0.113.77:5000"), std::vector<std::string>{"203.0.113.5:8001"});
  EXPECT_EQ(peer_list_for(copy, "192.168.1.9:51000").size(), 2u);
  add_live_peer(copy, "203.0.113.5:8001");
  // Adding the same peer twice counts once, and the count is read through the other context.
  add_live_peer(copy, "203.0.113.5:8001");
  EXPECT_EQ(live_peer_count(ctx), 1u);  // copies share their tables
  ::setenv("ZEPHYRIUM_MAX_PEERS", "2", 1);
  add_live_peer(ctx, "a:1");
  add_live_peer(ctx, "b:1");
  // With a maximum of 2, the sample has the first two peers added and leaves out b:1.
  EXPECT_EQ(live_peer_sample(ctx), (std::vector<std::string>{"203.0.113.5:8001", "a:1"}));
  // Zero, a word and a number with a leading space are all rejected, and the default of 50
  // applies.
  for (auto v : {"0", "x", " 2"}) {
    ::setenv("ZEPHYRIUM_MAX_PEERS", v, 1);
    EXPECT_EQ(node_settings()->max_peers, 50u) << v;
  }
  ::unsetenv("ZEPHYRIUM_MAX_PEERS");
  note_peer_height(copy, 70);
  // A lower height noted later doesn't bring the best one down.
  note_peer_height(copy, 60);
  EXPECT_EQ(network_height(ctx), 70u);
  // A claimed height that nobody repeats ages out.
  note_peer_height(copy, UINT32_MAX);
  EXPECT_EQ(network_height(ctx), UINT32_MAX);
  // Backdates the last report past its lifetime instead of waiting for it to run out.
  ctx.best_peer_height_at->store(unix_now_secs() - PEER_HEIGHT_TTL_SECS - 2);
  EXPECT_EQ(network_height(ctx), 0u);
  // After the expiry, 80 is taken although it is far below the old claim; otherwise one UINT32_MAX
  // would hide real heights for good.
  note_peer_height(copy, 80);
  EXPECT_EQ(network_height(ctx), 80u);
}

}  // namespace
}  // namespace corvane
