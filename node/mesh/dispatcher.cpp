/*
 * Outbox entries are taken one at a time and walked past a snapshot of the transports, waiting
 * where a send bucket asks for it. Each send then runs detached on its own strand, racing a
 * deadline timer. The two sides share one operation record, whose flag lets only the first to
 * finish touch the counters and the log. Bucket waits hold up the loop itself, while a slow send
 * does not.
 */
#include "node/mesh/dispatcher.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <exception>

namespace corvane {

namespace asio = boost::asio;

namespace {

// The outcome of one send is reported once: by the send's end or by its deadline, whichever
// comes first. Both run on the send's strand.
struct SendOp {
  explicit SendOp(asio::any_io_executor strand) : timer(strand) {}
  asio::steady_timer timer;
  std::shared_ptr<SendCancel> cancel = std::make_shared<SendCancel>();
  bool done = false;
  std::chrono::steady_clock::time_point deadline;
};

// A transport without a bucket is not paced: its step is always to send. The lock covers just this
// lookup and step, so it is never held across a coroutine wait.
TokenStep token_step(MeshState& state, const std::string& name, bool urgent, MeshClock::duration waited) {
  std::lock_guard lock(state.send_buckets_mutex);
  auto it = state.send_buckets.find(name);
  if (it == state.send_buckets.end()) return {TokenStep::send, {}};
  return next_token_step(it->second, urgent, waited, MeshClock::now());
}

}  // namespace

void mesh_send_via(std::shared_ptr<MeshTransport> transport, SharedPayload payload, std::shared_ptr<MeshState> state) {
  auto strand = asio::make_strand(state->executor);
  auto op = std::make_shared<SendOp>(strand);
  const std::string name = transport->name();
  const std::string label(kind_label(*payload));
  auto finished = [op, state, payload, transport, name, label](std::exception_ptr e, Result<void> outcome) {
    // After a timeout the send still completes later; its outcome is dropped here so that it is
    // not counted twice.
    if (op->done) return;
    op->done = true;
    op->timer.cancel();
    // A throw comes with a default Result, which would read as success unless replaced by the
    // error.
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        outcome = fail(std::string(ex.what()));
      } catch (...) {
        outcome = fail(std::string("echec inconnu"));
      }
    }
    // Success is tested before the clock, so a send that completes late but ahead of the timer's
    // handler still counts as sent.
    if (outcome) {
      state->counters.sent.fetch_add(1);
      mesh_say(fmt::format("[mesh] {} {} -> {}", label, key_prefix(mesh_message_key(*payload)), name));
    } else if (std::chrono::steady_clock::now() >= op->deadline) {
      // The send gave up at the deadline itself (its search stops then too) just before the timer ran.
      state->counters.send_errors.fetch_add(1);
      mesh_say(fmt::format("[mesh] timeout envoi {} via {}", label, name));
    } else {
      state->counters.send_errors.fetch_add(1);
      mesh_say(fmt::format("[mesh] echec envoi {} via {} : {}", label, name, outcome.error()));
    }
  };
  op->deadline = std::chrono::steady_clock::now() + state->send_deadline;
  op->timer.expires_at(op->deadline);
  op->timer.async_wait(asio::bind_executor(strand, [op, state, name, label](boost::system::error_code ec) {
    // Cancelling cannot recall a handler already queued with no error, hence the second test.
    if (ec || op->done) return;
    op->done = true;
    // Closes what the send waits on; the targets it has not tried yet are not tried.
    op->cancel->cancel();
    state->counters.send_errors.fetch_add(1);
    mesh_say(fmt::format("[mesh] timeout envoi {} via {}", label, name));
  }));
  asio::co_spawn(strand, transport->send(payload, op->cancel), asio::bind_executor(strand, std::move(finished)));
}

asio::awaitable<void> dispatch_entry(std::shared_ptr<MeshState> state, OutboxEntry entry) {
  std::vector<std::shared_ptr<MeshTransport>> transports;
  {
    // The copy lets the lock go before any wait and keeps these transports alive meanwhile.
    std::shared_lock lock(state->transports_mutex);
    transports = state->transports;
  }
  const bool urgent = is_urgent(*entry.payload);
  for (const auto& transport : transports) {
    const std::string name = transport->name();
    if (std::find(entry.skip.begin(), entry.skip.end(), name) != entry.skip.end()) continue;
    if (!transport->accepts(*entry.payload)) continue;
    MeshClock::duration waited{0};
    for (;;) {
      TokenStep step = token_step(*state, name, urgent, waited);
      if (step.kind == TokenStep::send) {
        mesh_send_via(transport, entry.payload, state);
        break;
      }
      if (step.kind == TokenStep::skip) {
        state->counters.limited.fetch_add(1);
        break;
      }
      asio::steady_timer pause(co_await asio::this_coro::executor, step.delay);
      co_await pause.async_wait(asio::use_awaitable);
      // Sums the delays asked for, not measured time: pauses of 200 ms and 50 ms give 250 ms, even
      // if the timer fired late.
      waited += step.delay;
    }
  }
}

asio::awaitable<void> mesh_dispatch_loop(std::shared_ptr<MeshState> state) {
  for (;;) {
    auto entry = take_outbox_entry(*state);
    if (!entry) {
      // Reached only with nothing to take; after waking, the outbox is checked again, so a wake
      // without an entry is harmless.
      co_await state->outbox_signal.wait();
      continue;
    }
    co_await dispatch_entry(state, std::move(*entry));
  }
}

}  // namespace corvane
