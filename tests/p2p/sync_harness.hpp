// Peers for the sync tests: a scripted peer on 127.0.0.1 that answers from a fixed block list and
// notes what it reads, a whole node over a block store of its own with pools in memory, and
// helpers for addresses nothing listens on.
#pragma once
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "node/p2p/store_chain.hpp"
#include "node/chain/block_store.hpp"
#include "node/p2p/peer_manager.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/p2p/net_harness.hpp"

namespace corvane::testing {

// Answers a tip request with `tip`, a block request from its block list (noting the request and
// the size of its answer), a request kind given to reply_to with its reply, and anything else with
// `answer`. Every message read is kept. The serving task owns what it uses, so the peer may go
// while an answer is still being written.
class ScriptedPeer {
  struct Shared {
    Shared(asio::io_context& ioc, std::vector<MinedBlock> b)
        : acceptor(asio::make_strand(ioc), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          blocks(std::move(b)) {}
    tcp::acceptor acceptor;
    std::vector<MinedBlock> blocks;
    NodeMessage::ChainTip tip;
    NodeMessage answer{NodeMessage::Pong{}};
    std::map<std::size_t, NodeMessage> replies;
    bool serve_blocks = true;
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::size_t>> requests;
    std::vector<NodeMessage> received;
  };

 public:
  using Requests = std::vector<std::pair<std::uint32_t, std::size_t>>;  // from_index, blocks answered

  ScriptedPeer(asio::io_context& ioc, std::vector<MinedBlock> blocks, std::string work = "")
      : shared_(std::make_shared<Shared>(ioc, std::move(blocks))),
        tip(shared_->tip),
        answer(shared_->answer),
        replies(shared_->replies),
        serve_blocks(shared_->serve_blocks),
        mutex(shared_->mutex),
        requests(shared_->requests) {
    const auto& b = shared_->blocks;
    tip.last_index = b.empty() ? 0 : b.back().index;
    tip.last_hash = b.empty() ? "0" : b.back().hash;
    tip.cumulative_work = std::move(work);
    asio::co_spawn(shared_->acceptor.get_executor(), serve(shared_), asio::detached);
  }
  // A peer without blocks that claims a tip index.
  ScriptedPeer(asio::io_context& ioc, std::uint32_t tip_index, NodeMessage fixed = NodeMessage{NodeMessage::Pong{}})
      : ScriptedPeer(ioc, std::vector<MinedBlock>{}) {
    tip = NodeMessage::ChainTip{tip_index, "h", ""};
    answer = std::move(fixed);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  ~ScriptedPeer() {
    // Closed on the serving strand; the task ends at its next accept.
    asio::post(shared_->acceptor.get_executor(), [s = shared_] {
      boost::system::error_code ec;
      s->acceptor.close(ec);
    });
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<NodeMessage> received() {
    std::lock_guard l(mutex);
    return shared_->received;
  }
  template <class Request>
  std::size_t count() {
    std::lock_guard l(mutex);
    const auto& r = shared_->received;
    return std::count_if(r.begin(), r.end(),
                         [](const NodeMessage& m) { return std::holds_alternative<Request>(m.value); });
  }
  template <class Request>
  void reply_to(NodeMessage reply) {
    replies[NodeMessage{Request{}}.value.index()] = std::move(reply);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = shared_->acceptor.local_endpoint().port();

 public:
  // Set before the first connection.
  NodeMessage::ChainTip& tip;
  NodeMessage& answer;
  std::map<std::size_t, NodeMessage>& replies;  // by the request's alternative
  bool& serve_blocks;
  std::mutex& mutex;
  Requests& requests;

 private:
  static asio::awaitable<void> serve(std::shared_ptr<Shared> s) {
    while (true) {
      boost::system::error_code ec;
      tcp::socket sock = co_await s->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto msg = co_await read_message(sock);
      if (!msg) continue;
      auto scripted = s->replies.find(msg->value.index());
      NodeMessage reply = scripted != s->replies.end() ? scripted->second : s->answer;
      if (std::holds_alternative<NodeMessage::GetChainTip>(msg->value)) reply = NodeMessage{s->tip};
      if (auto* g = std::get_if<NodeMessage::GetBlocksSince>(&msg->value)) {
        NodeMessage::Blocks out;
        for (const auto& b : s->blocks)
          if (s->serve_blocks && b.index > g->from_index && out.blocks.size() < g->limit) out.blocks.push_back(b);
        std::lock_guard l(s->mutex);
        s->requests.emplace_back(g->from_index, out.blocks.size());
        reply = NodeMessage{std::move(out)};
      }
      {
        std::lock_guard l(s->mutex);
        s->received.push_back(std::move(*msg));
      }
      (void)co_await write_message(sock, reply);
    }
  }
};

// Pools that the chain leaves alone.
struct QuietPools : ChainPools {
  void prune_confpool(const ChainState&) override {}
  void mark_mempool_confirmed(const std::vector<std::string>&, std::uint32_t) override {}
  std::size_t return_transparent_txs(const std::vector<Transaction>& txs) override { return txs.size(); }
  bool confpool_admit(const ConfTx&) override { return true; }
};

// The peer side of a node over its own block store; its pools stay in memory, so nodes in one
// process keep apart what the pool files would mix.
class StoreBackedChain : public MemoryChain {
 public:
  explicit StoreBackedChain(BlockStore store) : real_(make_node_chain(std::move(store))) {}
  std::uint32_t tip_index() override { return real_->tip_index(); }
  std::pair<std::uint32_t, std::string> tip() override { return real_->tip(); }
  bool has_block(const std::string& hash) override { return real_->has_block(hash); }
  std::vector<MinedBlock> blocks_since(std::uint32_t from, std::uint64_t limit) override {
    return real_->blocks_since(from, limit);
  }
  json::u128 cumulative_work() override { return real_->cumulative_work(); }
  std::size_t import_segment(std::vector<MinedBlock> blocks) override {
    return real_->import_segment(std::move(blocks));
  }

 private:
  std::shared_ptr<NodeChain> real_;
};

// A listening node on 127.0.0.1 with its own chain, pools and peer book, ready for peer-manager
// passes.
struct LiveNode {
  BlockStore store;
  std::shared_ptr<StoreBackedChain> chain;
  P2pState state;
  std::string addr;

  LiveNode(Runtime& rt, std::vector<MinedBlock> blocks, const std::filesystem::path& book_file) {
    store = BlockStore{std::make_shared<SharedChain>(std::move(blocks)), std::make_shared<StateCache>()};
    chain = std::make_shared<StoreBackedChain>(store);
    tcp::acceptor acceptor(rt.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto port = acceptor.local_endpoint().port();
    auto book = std::make_shared<SharedPeerBook>();
    book->book.path = book_file;
    state = init_p2p_state(build_node_context(port, chain, book), {}, "127.0.0.1");
    addr = "127.0.0.1:" + std::to_string(port);
    asio::co_spawn(rt.ioc(), accept_loop(std::move(acceptor), state.context), asio::detached);
  }
  void know(const std::string& peer) {
    std::lock_guard l(state.context.peer_book->mutex);
    add_known_peer(state.context.peer_book->book, peer, "seed");
  }
  std::string tip_hash() { return chain_tip_hash(*store.chain); }
  std::size_t outbound_count() {
    std::lock_guard l(state.outbound->mutex);
    return state.outbound->value.size();
  }
  PeerRecord record(const std::string& peer) {
    std::lock_guard l(state.context.peer_book->mutex);
    auto it = state.context.peer_book->book.records.find(peer);
    return it == state.context.peer_book->book.records.end() ? PeerRecord{} : it->second;
  }
};

// Nodes of one test in a fresh data directory, their runtime, and peer-manager passes over them
// with the output kept.
class NodesTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    set_chain_pools(std::make_shared<QuietPools>());
    set_peer_tasks({});
    ChainState s = new_chain_state();
    s.difficulty = 0;  // the test chains are mined at difficulty 0
    save_chain_state(s);
    saved_ = peer_manager_timings();
    peer_manager_timings().connect = std::chrono::seconds(2);
    peer_manager_timings().answer = std::chrono::seconds(4);
    rt = std::make_unique<Runtime>();
  }
  void TearDown() override {
    rt.reset();  // every task ends before the folder goes
    peer_manager_timings() = saved_;
    set_chain_pools(nullptr);
    DataDirTest::TearDown();
  }
  LiveNode& node(std::vector<MinedBlock> blocks) {
    auto file = path("peers-" + std::to_string(nodes.size()) + ".json");
    nodes.push_back(std::make_unique<LiveNode>(*rt, std::move(blocks), file));
    return *nodes.back();
  }
  void pass(LiveNode& n, std::uint64_t number, PeerLimits limits = {}) {
    ::testing::internal::CaptureStdout();
    rt->run(peer_manager_pass(n.state, n.store, limits, number));
    printed += ::testing::internal::GetCapturedStdout();
  }
  // Whether every node ends on the given tip (pushes are sent without waiting, so they land a
  // little later).
  bool all_on(const std::string& hash) {
    return eventually([&] {
      for (auto& n : nodes)
        if (n->tip_hash() != hash) return false;
      return true;
    });
  }
  std::unique_ptr<Runtime> rt;
  std::vector<std::unique_ptr<LiveNode>> nodes;
  std::string printed;

 private:
  PeerManagerTimings saved_;
};

// An address nothing listens on.
inline std::string closed_addr(asio::io_context& ioc) {
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return "127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

// Waits (briefly) until the peer has read n messages; fire-and-forget sends land a little later.
inline std::vector<NodeMessage> wait_for(ScriptedPeer& p, std::size_t n) {
  eventually([&] { return p.received().size() >= n; });
  return p.received();
}

}  // namespace corvane::testing
