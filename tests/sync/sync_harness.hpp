// Peers for the sync tests: a scripted peer on 127.0.0.1 that answers from a fixed block list and
// notes what it reads, and helpers for addresses nothing listens on.
#pragma once
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <thread>

#include "tests/p2p/net_harness.hpp"

namespace corvane::testing {

// Answers a tip request with `tip`, a block request from its block list (noting the request and
// the size of its answer), and anything else with `answer`. Every message read is kept.
class ScriptedPeer {
 public:
  using Requests = std::vector<std::pair<std::uint32_t, std::size_t>>;  // from_index, blocks answered

  ScriptedPeer(asio::io_context& ioc, std::vector<MinedBlock> blocks, std::string work = "")
      : acceptor_(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), blocks_(std::move(blocks)) {
    tip.last_index = blocks_.empty() ? 0 : blocks_.back().index;
    tip.last_hash = blocks_.empty() ? "0" : blocks_.back().hash;
    tip.cumulative_work = std::move(work);
    asio::co_spawn(ioc, serve(), asio::detached);
  }
  // A peer without blocks that claims a tip index.
  ScriptedPeer(asio::io_context& ioc, std::uint32_t tip_index, NodeMessage fixed = NodeMessage{NodeMessage::Pong{}})
      : ScriptedPeer(ioc, std::vector<MinedBlock>{}) {
    tip = NodeMessage::ChainTip{tip_index, "h", ""};
    answer = std::move(fixed);
  }
  ~ScriptedPeer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::vector<NodeMessage> received() {
    std::lock_guard l(mutex);
    return received_;
  }

  // Set before the first connection.
  NodeMessage::ChainTip tip;
  NodeMessage answer{NodeMessage::Pong{}};
  bool serve_blocks = true;
  std::mutex mutex;
  Requests requests;

 private:
  asio::awaitable<void> serve() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket sock = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto msg = co_await read_message(sock);
      if (!msg) continue;
      NodeMessage reply = answer;
      if (std::holds_alternative<NodeMessage::GetChainTip>(msg->value)) reply = NodeMessage{tip};
      if (auto* g = std::get_if<NodeMessage::GetBlocksSince>(&msg->value)) {
        NodeMessage::Blocks out;
        for (const auto& b : blocks_)
          if (serve_blocks && b.index > g->from_index && out.blocks.size() < g->limit) out.blocks.push_back(b);
        std::lock_guard l(mutex);
        requests.emplace_back(g->from_index, out.blocks.size());
        reply = NodeMessage{std::move(out)};
      }
      {
        std::lock_guard l(mutex);
        received_.push_back(std::move(*msg));
      }
      (void)co_await write_message(sock, reply);
    }
  }
  tcp::acceptor acceptor_;
  std::vector<MinedBlock> blocks_;
  std::vector<NodeMessage> received_;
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
