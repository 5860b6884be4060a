/*
 * Talks to a given list of peers and acts on their answers: pools are pulled, blocks are pushed,
 * transactions are submitted. Peers are taken one after the other and one that fails is skipped,
 * except in the block broadcast, where the sends overlap and a counter on a strand tells when the
 * last has ended. Pool submissions move to the blocking pool, and run_blocking lets an ordinary
 * thread wait for a result.
 */
#include "node/p2p/peer_exchange.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
#include <future>
#include <memory>
#include <iostream>

#include "node/common/settings.hpp"
#include "node/p2p/sync.hpp"
#include "node/pools/txpool.hpp"

namespace corvane {

namespace {

using asio::use_awaitable;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

asio::awaitable<std::uint64_t> merge_peer_mempool(std::vector<std::string> peers, BlockStore) {
  std::uint64_t total = 0;
  for (const auto& peer : peers) {
    std::string target = peer;
    NodeMessage request{NodeMessage::GetMempool{POOL_REQUEST_LIMIT}};
    auto answer = co_await send_message(std::move(target), std::move(request));
    if (!answer) continue;
    auto* snap = std::get_if<NodeMessage::MempoolSnapshot>(&answer->value);
    if (!snap || snap->txs.empty()) continue;
    std::string failure;
    std::size_t admitted = 0;
    try {
      // The lambda is handed over uncalled: its coroutine reads txs from the lambda object, which
      // co_spawn keeps alive until the work ends. A throw comes back at the co_await below and
      // costs only this peer's batch.
      auto task = [txs = std::move(snap->txs)]() -> asio::awaitable<std::size_t> {
        co_return submit_many_to_mempool(txs);
      };
      admitted = co_await asio::co_spawn(blocking_pool(), std::move(task), use_awaitable);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    if (!failure.empty()) {
      std::cout << "[sync] mempool merge task failed for " << peer << ": " << failure << std::endl;
      continue;
    }
    if (admitted > 0) {
      std::cout << "Mempool sync imported " << admitted << " tx from " << peer << std::endl;
      total = add_sat(total, admitted);
    }
  }
  co_return total;
}

asio::awaitable<std::uint64_t> push_missing(std::vector<std::string> peers, BlockStore chain) {
  std::uint64_t total = 0;
  const bool debug = debug_enabled();
  for (const auto& peer : peers) {
    if (debug) std::cout << "DEBUG push_missing: requesting tip from " << peer << std::endl;
    std::string target = peer;
    NodeMessage request{NodeMessage::GetChainTip{}};
    auto answer = co_await send_message(std::move(target), std::move(request));
    auto* tip = answer ? std::get_if<NodeMessage::ChainTip>(&answer->value) : nullptr;
    if (!tip) {
      if (debug) std::cout << "DEBUG push_missing: no ChainTip response from " << peer << std::endl;
      continue;
    }
    std::uint32_t remote = tip->last_index;
    // Read again for each peer, since the chain may grow while earlier sends are awaited.
    std::uint32_t local = chain_tip_index(*chain.chain);
    if (debug)
      std::cout << "DEBUG push_missing: peer=" << peer << " remote_tip=" << remote << " local_tip=" << local
                << std::endl;
    if (remote >= local) {
      if (debug) std::cout << "DEBUG push_missing: peer " << peer << " already up to date" << std::endl;
      continue;
    }
    // For a peer at 100 while our tip is 900, at most PUSH_LIMIT blocks are taken, so one call may
    // leave the peer still behind.
    NodeMessage push{NodeMessage::Blocks{chain_blocks_since(*chain.chain, remote, PUSH_LIMIT)}};
    // The receiver refuses frames above its limit: send only what fits, as inbound answers do.
    fit_answer_to_frame(push);
    // Counted after the trim and before push is moved away. It says what was handed over, not what
    // the peer accepted.
    std::size_t count = std::get<NodeMessage::Blocks>(push.value).blocks.size();
    if (count == 0) {
      if (debug) std::cout << "DEBUG push_missing: no local blocks to send to " << peer << std::endl;
      continue;
    }
    std::string to = peer;
    co_await send_message_no_reply(std::move(to), std::move(push));
    std::cout << "Rattrapage: " << count << " bloc(s) envoyes a " << peer << std::endl;
    total = add_sat(total, count);
  }
  co_return total;
}

// Parameters taken by value live in the coroutine frame, so the send may outlast the caller's own
// variables.
asio::awaitable<void> send_to_peer_task(std::string addr, NodeMessage message) {
  co_await send_message_no_reply(std::move(addr), std::move(message));
}

namespace {

// The sends of one broadcast, counted down on the strand that waits for them.
struct SendGroup {
  // The timer is set so far ahead that in practice only a cancel wakes the waiter.
  explicit SendGroup(const asio::any_io_executor& ex) : wake(ex, asio::steady_timer::time_point::max()) {}
  std::size_t running = 0;
  asio::steady_timer wake;
};

// Must run on a strand, as broadcast_full_block arranges: running is a plain counter that this
// coroutine reads and the handlers lower. The sends run on runtime and only their completions come
// back to the strand, so no lock is needed.
asio::awaitable<void> send_all(std::vector<std::string> targets, NodeMessage message,
                               asio::any_io_executor runtime) {
  auto strand = co_await asio::this_coro::executor;
  auto group = std::make_shared<SendGroup>(strand);
  group->running = targets.size();
  for (const auto& t : targets) {
    auto task = send_to_peer_task(t, message);
    // A send that failed is counted like one that ended.
    auto ended = [group](std::exception_ptr) {
      --group->running;
      group->wake.cancel();
    };
    asio::co_spawn(runtime, std::move(task), asio::bind_executor(strand, std::move(ended)));
  }
  // Each completion cancels the wait, and the loop then looks at the count again, so with 3
  // targets it may wake up to three times. On the strand no handler can slip between the test and
  // the wait, so a wake-up is not lost.
  while (group->running > 0) {
    group->wake.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    // A cancelled wait ends with an error code; redirected into ec, it does not throw.
    co_await group->wake.async_wait(asio::redirect_error(use_awaitable, ec));
  }
}

}  // namespace

asio::awaitable<void> broadcast_full_block(std::vector<std::string> targets, MinedBlock block) {
  if (targets.empty()) co_return;
  NodeMessage message{NodeMessage::NewBlockFull{std::move(block)}};
  auto ex = co_await asio::this_coro::executor;
  // Every target's send starts at once; the broadcast returns when the slowest has ended.
  auto work = send_all(std::move(targets), std::move(message), ex);
  co_await asio::co_spawn(asio::make_strand(ex), std::move(work), use_awaitable);
}

// The message is copied for each peer because the send takes its argument over. A slow peer delays
// those after it, and the outcome is only logged: with one accept, one refusal and one silent peer
// the summary reads 1/3.
asio::awaitable<void> relay_tx(NodeMessage message, std::vector<std::string> peers, std::string tx_id) {
  const std::string short_id = first_chars(tx_id, 16);
  std::uint64_t accepted = 0;
  for (const auto& peer : peers) {
    std::string target = peer;
    NodeMessage copy = message;
    auto answer = co_await send_message(std::move(target), std::move(copy));
    if (!answer) {
      std::cout << "Relay TX " << short_id << " failed to reach " << peer << std::endl;
    } else if (auto* ack = std::get_if<NodeMessage::TxAck>(&answer->value)) {
      if (ack->accepted) {
        accepted = add_sat(accepted, 1);
        std::cout << "Relay TX " << short_id << " accepted by " << peer << " (mempool " << ack->mempool << ")"
                  << std::endl;
      } else {
        std::cout << "Relay TX " << short_id << " rejected by " << peer << std::endl;
      }
    } else {
      std::cout << "Relay TX " << short_id << " unexpected response from " << peer << ": "
                << node_message_text(*answer) << std::endl;
    }
  }
  std::cout << "Relay TX " << short_id << " summary: " << accepted << "/" << peers.size() << " peer(s) accepted"
            << std::endl;
}

asio::awaitable<void> relay_conf_tx(NodeMessage message, std::vector<std::string> peers, std::string tx_id) {
  const std::string short_id = first_chars(tx_id, 16);
  for (const auto& peer : peers) {
    std::string target = peer;
    NodeMessage copy = message;
    auto answer = co_await send_message(std::move(target), std::move(copy));
    // No answer and an answer of another type end up in the same failure line here, unlike in
    // relay_tx.
    auto* ack = answer ? std::get_if<NodeMessage::TxAck>(&answer->value) : nullptr;
    if (!ack)
      std::cout << "Relay conf TX " << short_id << " failed to reach " << peer << std::endl;
    else if (ack->accepted)
      std::cout << "Relay conf TX " << short_id << " accepted by " << peer << std::endl;
    else
      std::cout << "Relay conf TX " << short_id << " rejected by " << peer << std::endl;
  }
}

// Blocks the calling thread until the work ends, and get rethrows what the work threw. Another
// thread must be running the executor, or the future never completes.
void run_blocking(asio::any_io_executor ex, asio::awaitable<void> work) {
  asio::co_spawn(ex, std::move(work), asio::use_future).get();
}

std::uint64_t run_blocking(asio::any_io_executor ex, asio::awaitable<std::uint64_t> work) {
  return asio::co_spawn(ex, std::move(work), asio::use_future).get();
}

}  // namespace corvane
