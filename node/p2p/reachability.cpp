/*
 * Decides whether peers can reach this node from outside, publishes the answer and then keeps the
 * router mapping alive. decide_reachability picks a mode from the options and the bind text,
 * waiting for the blocking mapping call through map_on_pool, and writes its decision to the shared
 * flag, the peer book and the node status. detect_reachability runs that decision first, because
 * renew_port_mapping reads the mode back from the status to know whether there is a mapping to
 * renew.
 */
#include "node/p2p/reachability.hpp"

#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

#include "node/p2p/p2p_net.hpp"

namespace corvane {
namespace {

using boost::asio::use_awaitable;

bool bind_is_loopback(const P2pState& state) {
  std::lock_guard lock(state.status->mutex);
  const std::string& bind = state.status->value.bind;
  return bind.size() >= 4 && bind.starts_with("127.");
}

// Where a mapping running on the blocking pool hands its result; emptied once nobody waits, so
// a call that outlives its waiter touches no executor, timer or runtime any more.
struct MappingSlot {
  std::mutex mutex;
  std::function<void(std::optional<Result<SocketAddr>>)> deliver;
};

// The mapping on the blocking pool, awaited for at most `deadline` (none: no limit). A call that
// outlives its deadline goes on running by itself; its result is then dropped. A task that fails
// gives no result, like one that is late.
asio::awaitable<std::optional<Result<SocketAddr>>> map_on_pool(std::uint16_t port, UpnpOptions gateway,
                                                               std::optional<std::chrono::nanoseconds> deadline) {
  auto ex = co_await asio::this_coro::executor;
  // The timer, the hand-over and the waiter share one strand, so they never race.
  auto strand = asio::make_strand(ex);
  auto wait = [port, gateway = std::move(gateway), deadline,
               strand]() -> asio::awaitable<std::optional<Result<SocketAddr>>> {
    struct Pending {
      explicit Pending(const asio::strand<asio::any_io_executor>& s) : timer(s) {}
      asio::steady_timer timer;
      std::optional<Result<SocketAddr>> result;
      bool done = false;
    };
    // Shared rather than local to the coroutine, because a hand-over already posted to the strand
    // may run after the waiter has timed out and returned.
    auto pending = std::make_shared<Pending>(strand);
    auto slot = std::make_shared<MappingSlot>();
    slot->deliver = [pending, strand](std::optional<Result<SocketAddr>> result) {
      asio::post(strand, [pending, result = std::move(result)]() mutable {
        pending->result = std::move(result);
        pending->done = true;
        // Ends the wait early. The coroutine holds the strand until it suspends in async_wait, so
        // this handler cannot run before the wait has begun, when a cancel would have nothing to
        // wake.
        pending->timer.cancel();
      });
    };
    // Clears the callback however the coroutine ends, including when its frame is destroyed while
    // suspended. Taking the mutex also waits for a delivery in progress, so none can start
    // afterwards.
    struct Abandon {
      std::shared_ptr<MappingSlot> slot;
      ~Abandon() {
        std::lock_guard lock(slot->mutex);
        slot->deliver = nullptr;
      }
    } abandon{slot};
    if (deadline) {
      pending->timer.expires_after(*deadline);
    } else {
      // Without a deadline the timer serves only as a signal that the hand-over cancels.
      pending->timer.expires_at(asio::steady_timer::time_point::max());
    }
    // Captures copies, since the mapping may still be running when the coroutine frame is gone.
    asio::post(blocking_pool(), [slot, port, gateway] {
      std::optional<Result<SocketAddr>> result;
      try {
        result = map_upnp_port(port, gateway);
      } catch (...) {
        result.reset();
      }
      // Locked only after the slow mapping call, so a waiter that gives up is never held back by
      // the router.
      std::lock_guard lock(slot->mutex);
      if (slot->deliver) slot->deliver(std::move(result));
      slot->deliver = nullptr;
    });
    boost::system::error_code ec;
    co_await pending->timer.async_wait(asio::redirect_error(use_awaitable, ec));
    // Tests the flag and not the timer's error code: a result that lands just as the deadline
    // expires is still returned.
    if (!pending->done) co_return std::nullopt;
    co_return std::move(pending->result);
  };
  co_return co_await asio::co_spawn(strand, std::move(wait), use_awaitable);
}

}  // namespace

// The gateway, the 15 s mapping deadline and the 1800 s renewal period keep their defaults.
ReachabilityOptions reachability_options(const NodeSettings& settings) {
  ReachabilityOptions o;
  o.external_addr = settings.external_addr;
  o.upnp = settings.upnp;
  return o;
}

asio::awaitable<ReachabilityDecision> decide_reachability(P2pState state, ReachabilityOptions options) {
  const bool loopback = bind_is_loopback(state);
  ReachabilityDecision d;
  d.mode = "outbound-only";
  // An operator address takes precedence over the loopback and UPnP cases. An invalid one does not
  // fall back to UPnP: the mode stays outbound-only.
  if (options.external_addr) {
    if (auto addr = normalize_peer_addr(*options.external_addr)) {
      d.mode = "public-manual";
      d.detail = "adresse fournie par ZEPHYRIUM_EXTERNAL_ADDR";
      d.external_addr = *addr;
      d.reachable = true;
    } else {
      d.detail = "ZEPHYRIUM_EXTERNAL_ADDR invalide";
    }
  } else if (loopback) {
    d.mode = "local-only";
    d.detail = "ecoute limitee a 127.0.0.1 (ZEPHYRIUM_BIND) : joignable seulement depuis ce PC";
  } else if (!options.upnp) {
    d.detail = "UPnP desactive (defaut ; ZEPHYRIUM_UPNP=1 pour l'activer)";
  } else {
    auto mapped = co_await map_on_pool(state.context.listen_port, options.gateway, options.mapping_deadline);
    if (!mapped) {
      d.detail = "UPnP : delai depasse";
    } else if (!*mapped) {
      d.detail = mapped->error();
    } else {
      const SocketAddr& a = **mapped;
      auto own = options.gateway.local_ip ? options.gateway.local_ip() : detect_local_ip();
      d.mode = ip_is_lan(own ? *own : a) ? "public-upnp" : "public-direct";
      d.external_addr = a.text();
      d.detail = "joignable sur " + a.text();
      d.reachable = true;
    }
  }

  // The peer book and status locks are taken one after the other, never nested, and neither is
  // held across a co_await.
  state.context.public_reachable->store(d.reachable);
  if (d.external_addr) {
    std::lock_guard lock(state.context.peer_book->mutex);
    mark_self_addr(state.context.peer_book->book, *d.external_addr);
  }
  {
    std::lock_guard lock(state.status->mutex);
    state.status->value.mode = d.mode;
    state.status->value.external_addr = d.external_addr;
    state.status->value.nat_detail = d.detail;
  }
  fmt::print("[p2p] mode {} — {}\n", d.mode, d.detail);
  std::fflush(stdout);
  co_return d;
}

asio::awaitable<void> renew_port_mapping(P2pState state, ReachabilityOptions options) {
  bool upnp_mode = false;
  {
    std::lock_guard lock(state.status->mutex);
    upnp_mode = state.status->value.mode == "public-upnp";
  }
  if (!upnp_mode) co_return;
  // No deadline here: the renewal loop waits for this call, so two of its renewals never overlap.
  auto renewed = co_await map_on_pool(state.context.listen_port, std::move(options.gateway), std::nullopt);
  (void)renewed;  // a lapsed mapping is renewed quietly; the decision stands
}

asio::awaitable<void> detect_reachability(P2pState state, ReachabilityOptions options) {
  auto decided = co_await decide_reachability(state, options);
  (void)decided;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  // Runs in every mode; without a UPnP mapping each round returns at once. The default period is
  // half of UPNP_LEASE_SECS, 1800 against 3600 seconds.
  for (;;) {
    pause.expires_after(options.renewal_period);
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
    co_await renew_port_mapping(state, options);
  }
}

asio::awaitable<void> detect_reachability(P2pState state) {
  // Settings are read once, so later changes do not reach the running loop.
  auto options = reachability_options(*node_settings());
  co_await detect_reachability(std::move(state), std::move(options));
}

}  // namespace corvane
