// A runtime on two threads, an in-memory chain and pools, and a listening node on 127.0.0.1.
#pragma once
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/eventually.hpp"
#include "node/chain/chain_summary.hpp"
#include "node/p2p/p2p_net.hpp"
#include "tests/support/runtime.hpp"

namespace corvane::testing {

// Blocks appended when they extend the tip; transparent pool keyed by tx_id.
class MemoryChain : public NodeChain {
 public:
  // Handlers run on the runtime's threads while tests read and seed these fields. The mutex isn't
  // recursive, so a test that holds it must let go before calling an override that locks it, such
  // as tip_index().
  std::mutex mutex;
  std::vector<MinedBlock> blocks;
  std::vector<MempoolTx> pool;
  std::vector<ConfTx> conf_pool;
  // Compared with >=, so 0 makes the first new confidential transaction meet a full pool.
  std::size_t conf_capacity = 100;
  bool fail_counts = false;  // count_recent_pool_entries throws
  // Counts new pool entries, so a duplicate raises submissions but not this.
  int stores = 0;
  int submissions = 0;  // every transaction offered to the pool, new or not

  // An empty chain reports index 0 and hash "0", so the first block accepted has index 1 and
  // previous_hash "0".
  std::uint32_t tip_index() override {
    std::lock_guard l(mutex);
    return blocks.empty() ? 0 : blocks.back().index;
  }
  std::pair<std::uint32_t, std::string> tip() override {
    std::lock_guard l(mutex);
    if (blocks.empty()) return {0, "0"};
    return {blocks.back().index, blocks.back().hash};
  }
  bool has_block(const std::string& hash) override {
    std::lock_guard l(mutex);
    for (auto& b : blocks) if (b.hash == hash) return true;
    return false;
  }
  // Strictly above from: with blocks 1 to 3, from = 1 gives 2 and 3. A limit of 0 counts as 1, and
  // one above 512 as 512.
  std::vector<MinedBlock> blocks_since(std::uint32_t from, std::uint64_t limit) override {
    std::lock_guard l(mutex);
    limit = limit == 0 ? 1 : std::min<std::uint64_t>(limit, 512);
    std::vector<MinedBlock> out;
    for (auto& b : blocks) if (b.index > from && out.size() < limit) out.push_back(b);
    return out;
  }
  // Each block weighs 2^70, so a single block already exceeds 64 bits and tests that the work
  // crosses the wire whole.
  json::u128 cumulative_work() override {
    std::lock_guard l(mutex);
    return static_cast<json::u128>(blocks.size()) << 70;
  }
  // Counts calls, including those that add nothing, so a test can tell that a relay arrived at
  // all.
  int segments_offered = 0;
  // The tip is read again for each block, so a segment can build on its own earlier blocks. One
  // that doesn't fit is skipped without error: at tip 53, block 60 alone returns 0. Nothing is
  // ever replaced, so there are no reorganisations here.
  std::size_t import_segment(std::vector<MinedBlock> segment) override {
    std::lock_guard l(mutex);
    ++segments_offered;
    std::size_t added = 0;
    for (auto& b : segment) {
      std::uint32_t tip = blocks.empty() ? 0 : blocks.back().index;
      std::string tip_hash = blocks.empty() ? "0" : blocks.back().hash;
      if (b.index == tip + 1 && b.previous_hash == tip_hash) {
        blocks.push_back(b);
        ++added;
      }
    }
    return added;
  }
  // Stands in for real verification: a transaction left unsigned passes, and the literal "bad"
  // fails.
  Result<void> verify_mempool_tx_signature(const MempoolTx& tx) override {
    if (tx.signature == "bad") return fail("signature invalide");
    return {};
  }
  // The duplicate check comes before the amount check, so a known transaction is never reported as
  // refused.
  MempoolSubmit submit_to_mempool(const MempoolTx& tx) override {
    std::lock_guard l(mutex);
    ++submissions;
    for (auto& p : pool) if (p.tx_id == tx.tx_id) return MempoolSubmit::already_known;
    if (tx.amount == 0) return MempoolSubmit::refused;
    pool.push_back(tx);
    ++stores;
    return MempoolSubmit::stored;
  }
  // The last limit received, which shows how the handler clamped a request even when the pool is
  // small.
  std::uint64_t mempool_limit_asked = 0;
  std::vector<MempoolTx> mempool_with_lock(std::uint64_t limit) override {
    std::lock_guard l(mutex);
    mempool_limit_asked = limit;
    // The limit is cut to the pool's size first, or the end iterator would run past the vector.
    return {pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(limit, pool.size()))};
  }
  std::uint64_t count_recent_pool_entries() override {
    if (fail_counts) throw std::runtime_error("pool file unreadable");
    std::lock_guard l(mutex);
    return pool.size();
  }
  // Looks for a duplicate before checking the capacity, so a known transaction is still
  // already_pooled when the pool is full.
  ConfAdmit confpool_admit(const ConfTx& tx) override {
    std::lock_guard l(mutex);
    for (auto& c : conf_pool) if (c == tx) return {ConfAdmit::already_pooled, {}};
    if (conf_pool.size() >= conf_capacity) return {ConfAdmit::refused, "pool plein", true};
    conf_pool.push_back(tx);
    return {ConfAdmit::admitted, {}};
  }
  std::uint64_t confpool_count() override {
    std::lock_guard l(mutex);
    return conf_pool.size();
  }
  // The height is the number of blocks, which equals the tip index as long as the blocks run from
  // 1 without gaps. An empty chain passes a null last block.
  ChainSummary build_chain_summary(std::uint64_t mempool_count) override {
    std::lock_guard l(mutex);
    ChainState state;
    state.block_height = blocks.size();
    return summarize_chain(state, blocks.empty() ? nullptr : &blocks.back(), mempool_count, conf_pool.size());
  }
  std::optional<TxLookup> answer_tx_lookup(const std::string& tx_id) override {
    std::lock_guard l(mutex);
    return find_tx(blocks, tx_id, {}, conf_pool);
  }
};

// A node listening on 127.0.0.1 with an ephemeral port.
struct TestNode {
  std::shared_ptr<MemoryChain> chain = std::make_shared<MemoryChain>();
  NodeContext ctx;
  std::string addr;

  // Port 0 lets the system pick a free port. It has to be read before the acceptor is moved away,
  // and the context built from it before accept_loop starts on the runtime's threads.
  explicit TestNode(Runtime& rt) {
    tcp::acceptor acceptor(rt.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto port = acceptor.local_endpoint().port();
    ctx = build_node_context(port, chain, std::make_shared<SharedPeerBook>());
    addr = "127.0.0.1:" + std::to_string(port);
    asio::co_spawn(rt.ioc(), accept_loop(std::move(acceptor), ctx), asio::detached);
  }
};

// A four-byte big-endian length, then the body: 3 gives 00 00 00 03. The length is given apart
// from the body so a test can announce a size it doesn't send.
inline std::string frame_of(std::uint32_t length, std::string_view body) {
  std::string f;
  f += static_cast<char>(length >> 24);
  f += static_cast<char>(length >> 16);
  f += static_cast<char>(length >> 8);
  f += static_cast<char>(length);
  f += body;
  return f;
}

inline std::string frame_of(const NodeMessage& m) {
  std::string body;
  write_node_message_json(m, body);
  return frame_of(static_cast<std::uint32_t>(body.size()), body);
}

// A plain blocking client socket.
struct Client {
  asio::io_context io;
  tcp::socket sock{io};
  // The connection can complete in the system's backlog before the node has accepted it, so tests
  // that depend on the node's count wait for it.
  explicit Client(const std::string& addr) {
    auto colon = addr.rfind(':');
    sock.connect(tcp::endpoint(asio::ip::make_address(addr.substr(0, colon)),
                               static_cast<std::uint16_t>(std::stoi(addr.substr(colon + 1)))));
  }
  void send(std::string_view bytes) { asio::write(sock, asio::buffer(bytes.data(), bytes.size())); }
  void send(const NodeMessage& m) { send(frame_of(m)); }
  // The next answer, or none when the server closed the connection.
  std::optional<NodeMessage> receive() {
    char prefix[4];
    boost::system::error_code ec;
    asio::read(sock, asio::buffer(prefix, 4), ec);
    if (ec) return std::nullopt;
    // Through uint8_t first, since a signed char of 0x80 or more would extend its sign over the
    // higher bytes.
    std::uint32_t n = (std::uint32_t(std::uint8_t(prefix[0])) << 24) | (std::uint32_t(std::uint8_t(prefix[1])) << 16) |
                      (std::uint32_t(std::uint8_t(prefix[2])) << 8) | std::uint8_t(prefix[3]);
    std::string body(n, '\0');
    asio::read(sock, asio::buffer(body), ec);
    if (ec) return std::nullopt;
    auto m = read_node_message_json(body);
    if (!m) return std::nullopt;
    return *m;
  }
  // True when the server closed the connection without sending anything.
  bool closed_by_server() {
    char c;
    boost::system::error_code ec;
    sock.read_some(asio::buffer(&c, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
};

// Looked up by the announced listening address, not by the client's own source port. An address
// with no record gives 0.
inline std::uint32_t misbehavior_of(const NodeContext& ctx, const std::string& addr) {
  std::lock_guard l(ctx.peer_book->mutex);
  auto it = ctx.peer_book->book.records.find(addr);
  return it == ctx.peer_book->book.records.end() ? 0 : it->second.misbehavior;
}

}  // namespace corvane::testing
