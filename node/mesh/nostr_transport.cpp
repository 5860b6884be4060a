/*
 * Carries mesh payloads to Nostr relays and back. Sending splits a payload into frames, then
 * mines, signs and publishes one event per frame; receiving checks events from the subscription
 * and passes their content to the mesh channel. start_nostr_transport ties the two together: it
 * adds relays, connects, subscribes and spawns the receive loop, which shares one client with the
 * returned transport. Sender and receiver use the same network id, kinds and difficulty, so an
 * event built here also meets the checks here. The receive loop runs until it finds the client
 * shut down.
 */
#include "node/mesh/nostr_transport.hpp"

#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "node/common/unicode_text.hpp"
#include "node/mesh/frames.hpp"
#include "node/mesh/mesh_keys.hpp"
#include "node/p2p/p2p_net.hpp"
#include "node/p2p/peer_book.hpp"

namespace corvane {

namespace asio = boost::asio;

namespace {

// Used only when ZEPHYRIUM_NOSTR_RELAYS gives nothing; tests always set it (or turn Nostr off).
const std::vector<std::string>& default_relays() {
  static const std::vector<std::string> relays = {"wss://relay.damus.io", "wss://nos.lol", "wss://relay.primal.net",
                                                  "wss://nostr.mom"};
  return relays;
}

}  // namespace

std::vector<std::string> nostr_relays_from(const EnvLookup& env) {
  auto value = env("ZEPHYRIUM_NOSTR_RELAYS");
  if (!value || trim_white_space(*value).empty()) return default_relays();
  std::vector<std::string> out;
  std::string_view rest = *value;
  for (;;) {
    const auto comma = rest.find(',');
    // Without a comma, find returns npos and substr takes the whole rest, so the last entry is
    // handled before the loop breaks.
    std::string entry(trim_white_space(rest.substr(0, comma)));
    if (!entry.empty() && (entry.starts_with("wss://") || entry.starts_with("ws://"))) out.push_back(std::move(entry));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<std::string> nostr_relays() { return nostr_relays_from(process_env()); }

// The result stays within 1 to 24: 0 becomes 1, 30 becomes 24, and an unset or unparsable value
// gives 8. Each further bit doubles the expected hashing, from about 256 attempts at 8 bits to
// about 16.8 million at 24.
unsigned nostr_pow_difficulty_from(const EnvLookup& env) {
  auto value = env("ZEPHYRIUM_NOSTR_POW");
  if (!value) return 8;
  auto n = parse_plus_digits(*value, 255);
  if (!n) return 8;
  if (*n == 0) return 1;
  return *n > 24 ? 24 : static_cast<unsigned>(*n);
}

unsigned nostr_pow_difficulty() { return nostr_pow_difficulty_from(process_env()); }

bool nostr_blocks_on() { return env_bool_or(process_env(), "ZEPHYRIUM_NOSTR_BLOCKS", false); }

NostrFilter nostr_filter(const std::string& network_id, std::uint64_t now) {
  NostrFilter f;
  f.kinds = {KIND_MESH_ITEM, KIND_MESH_TIP, KIND_MESH_BLOCK};
  f.g = {network_id};
  // The times are unsigned, so a clock below the look-back would wrap to a huge value and match
  // nothing: 10000 gives 8200, 1000 gives 0.
  f.since = now > FILTER_LOOKBACK_SECS ? now - FILTER_LOOKBACK_SECS : 0;
  f.limit = 200;
  return f;
}

std::uint32_t nostr_kind_of(const MeshPayload& payload) {
  if (std::holds_alternative<TipBeacon>(payload.value)) return KIND_MESH_TIP;
  if (std::holds_alternative<MinedBlock>(payload.value)) return KIND_MESH_BLOCK;
  return KIND_MESH_ITEM;
}

// Kind 33333 is in the range where relays keep the newest event for each key, kind and "d" value.
// The fixed "d" tag, with the tip key kept by the transport, therefore makes a new tip replace the
// previous one.
std::vector<NostrTag> nostr_tags_for(const MeshPayload& payload, const std::string& network_id, std::uint64_t now) {
  std::vector<NostrTag> tags = {{"g", network_id}};
  if (std::holds_alternative<TipBeacon>(payload.value)) {
    tags.push_back({"d", "zephyrium-tip-" + frame_net_tag()});
    tags.push_back({"expiration", std::to_string(now + TIP_EXPIRY_SECS)});
  }
  return tags;
}

// Payloads other than blocks pass at once. A block is serialised here just to measure it, and
// after the switch is checked, so a node with blocks off doesn't pay for that.
bool nostr_block_allowed(const MeshPayload& payload) {
  const auto* block = std::get_if<MinedBlock>(&payload.value);
  if (!block) return true;
  if (!nostr_blocks_on()) return false;
  std::string json;
  write_mined_block_json(*block, json);
  return !json.empty() && json.size() <= NOSTR_BLOCK_JSON_MAX;
}

// Cheap tests come first and the signature last, so most unsuitable events cost little. The block
// switch applies to receiving as well as sending.
std::optional<std::string> accept_nostr_event(const NostrEvent& ev, const std::string& network_id,
                                              unsigned difficulty) {
  if (ev.kind == KIND_MESH_BLOCK) {
    if (!nostr_blocks_on()) return std::nullopt;
  } else if (ev.kind != KIND_MESH_ITEM && ev.kind != KIND_MESH_TIP) {
    return std::nullopt;
  }
  if (ev.content.size() > NOSTR_CONTENT_MAX) return std::nullopt;
  bool tagged = false;
  for (const auto& tag : ev.tags) {
    // The size test must come before tag[1] is read, since a tag from a relay may hold a single
    // string. One matching "g" tag among several is enough.
    if (tag.size() < 2 || tag[0] != "g") continue;
    if (tag[1] != network_id) continue;
    tagged = true;
    break;
  }
  if (!tagged) return std::nullopt;
  // This reads the id as the event claims it; difficulty 8 needs it to start with "00". It proves
  // work only together with verify_nostr_event below, which ties the id to the fields.
  if (leading_zero_bits_hex(ev.id) < difficulty) return std::nullopt;
  if (!verify_nostr_event(ev)) return std::nullopt;
  return ev.content;
}

// From 5 seconds the waits run 10, 20, 40, 80, 160, then 300, where they stay.
std::chrono::seconds next_backoff(std::chrono::seconds current) {
  return std::min(current * 2, std::chrono::seconds(RECEIVE_BACKOFF_MAX));
}

// Not a coroutine itself, so the deadline counts from this call and not from when the task first
// runs. The task holds a reference to this transport, which must outlive it.
asio::awaitable<Result<void>> NostrTransport::send(SharedPayload payload, std::shared_ptr<SendCancel> cancel) {
  return nostr_transport_task(*this, std::move(payload), std::move(cancel),
                              std::chrono::steady_clock::now() + SEND_DEADLINE);
}

// Frames go out in order and the first failure ends the send; frames already published stay on the
// relays.
asio::awaitable<Result<void>> nostr_transport_task(const NostrTransport& transport, SharedPayload payload,
                                                   std::shared_ptr<SendCancel> cancel,
                                                   std::chrono::steady_clock::time_point deadline) {
  const std::uint32_t kind = nostr_kind_of(*payload);
  auto frames = split_into_frames(*payload);
  if (!frames) co_return fail(frames.error());
  const bool tip = std::holds_alternative<TipBeacon>(payload->value);
  // A tip must fit one event: a second frame would have the same key, kind and "d" tag and replace
  // the first on the relays.
  if (tip && frames->size() > 1) co_return fail(std::string("balise trop grosse"));
  const std::string network_id = mesh_network_id();
  const unsigned difficulty = std::max(1u, transport.difficulty());
  for (auto& frame : *frames) {
    if (cancel && cancel->cancelled()) co_return fail(std::string("envoi interrompu"));
    // Other payloads get a new key for each frame, so their events share no public key; tips need
    // the lasting key to replace one another.
    const NostrKeys keys = tip ? transport.tip_keys() : fresh_nostr_keys();
    const std::uint64_t now = unix_now_secs();
    NostrEvent ev = make_nostr_event(keys, kind, std::move(frame), nostr_tags_for(*payload, network_id, now), now);
    // Each attempt hashes the whole event: off the I/O threads, and given up with the send.
    auto work = [ev = std::move(ev), keys, difficulty, cancel, deadline]() mutable -> Result<NostrEvent> {
      auto stop = [&] { return (cancel && cancel->cancelled()) || std::chrono::steady_clock::now() >= deadline; };
      // Mining adds the nonce tag and sets the id, and the signature covers that id, so signing
      // has to come second.
      if (!mine_nostr_pow(ev, difficulty, stop).found) return fail(std::string("preuve de travail interrompue"));
      if (auto signed_ok = sign_nostr_event(ev, keys); !signed_ok) return fail(signed_ok.error());
      return ev;
    };
    std::string failure;
    auto done = co_await run_on_blocking_pool(std::move(work), failure);
    // Failure has two layers: an empty result leaves its reason in `failure`, while a result that
    // holds an error comes from mining or signing.
    if (!done) co_return fail(failure);
    if (!*done) co_return fail(done->error());
    auto published = co_await transport.client()->publish(**done, cancel);
    if (!published) co_return fail(published.error());
    // One accepting relay is enough for the frame; refusals are reported only when no relay took
    // it, as "relay: reason" joined by "; ".
    if (published->accepted.empty()) {
      std::string reasons;
      for (const auto& [relay, why] : published->refused) reasons += (reasons.empty() ? "" : "; ") + relay + ": " + why;
      co_return fail("aucun relais n'a accepte : " + reasons);
    }
  }
  co_return Result<void>{};
}

namespace {
// A relay that closed the subscription (rate limit, restart) is asked again after a wait: without
// it that relay would deliver nothing more for the life of the connection.
asio::awaitable<void> resubscribe_after(std::shared_ptr<NostrClient> client, std::string network_id,
                                        std::chrono::seconds wait) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  pause.expires_after(wait);
  co_await pause.async_wait(asio::use_awaitable);
  // The client may have been shut down during the wait; the shared pointer keeps the object alive,
  // not its connections.
  if (client->is_shutdown()) co_return;
  // The filter is built after the wait, so its look-back counts from now. Events delivered twice
  // because of the overlap are dropped by the receive loop's cache.
  if (auto again = client->subscribe(NOSTR_SUBSCRIPTION, nostr_filter(network_id, unix_now_secs())); !again)
    mesh_say(fmt::format("[nostr] reabonnement impossible : {}", again.error()));
}
}  // namespace

asio::awaitable<void> nostr_receive_loop(std::shared_ptr<NostrStream> stream, std::string network_id,
                                         std::shared_ptr<NostrClient> client, std::shared_ptr<EventChannel> sender,
                                         unsigned difficulty) {
  std::chrono::seconds backoff = RECEIVE_BACKOFF_START;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // Events already taken, by id: a replayed event is dropped before its proof and signature are
  // checked again. Only checked events enter, so a forged copy of an id cannot shut the true one out.
  SeenCache taken;
  for (;;) {
    std::uint64_t trapped = 0;
    // Separate from the outer back-off and not reset within a period: successive CLOSED messages
    // wait 5, 10, 20 seconds and so on, whichever relay sent them.
    std::chrono::seconds closed_backoff = RECEIVE_BACKOFF_START;
    for (;;) {
      auto item = co_await stream->next();
      if (!item) break;
      if (item->type == "CLOSED") {
        mesh_say(fmt::format("[nostr] abonnement ferme par {} ({}) : reabonnement dans {}s", item->relay, item->text,
                             closed_backoff.count()));
        // Spawned apart so that events from the other relays are still read during the wait.
        asio::co_spawn(co_await asio::this_coro::executor, resubscribe_after(client, network_id, closed_backoff),
                       asio::detached);
        closed_backoff = next_backoff(closed_backoff);
        continue;
      }
      if (!item->event) continue;
      if (taken.contains(item->event->event.id)) continue;
      std::optional<std::string> content;
      bool panicked = false;
      // An exception from checking one event costs that event alone; uncaught, it would end the
      // whole loop.
      try {
        content = accept_nostr_event(item->event->event, network_id, difficulty);
      } catch (...) {
        panicked = true;
      }
      if (panicked) {
        ++trapped;
        mesh_say("[nostr] evenement piege ignore (panique attrapee), reception maintenue");
        continue;
      }
      if (!content) continue;
      // A full channel drops the event (the loop never waits on it); a copy may then come again.
      if (sender->try_send(MeshEvent{std::move(*content), "nostr", item->relay}))
        seen_insert(taken, item->event->event.id);
    }
    if (trapped > 0) mesh_say(fmt::format("[nostr] {} evenement(s) piege(s) ignore(s) dans cette session", trapped));
    mesh_say(fmt::format("[nostr] flux de reception termine : reabonnement dans {}s", backoff.count()));
    // A relay connected again meanwhile (a send dials it) is subscribed to at once, not after the
    // wait: a node that publishes must also hear.
    const auto until = std::chrono::steady_clock::now() + backoff;
    // Polling every 250 ms lets a new connection or a shutdown end a wait that may otherwise last
    // 300 seconds.
    while (std::chrono::steady_clock::now() < until && client->connected_count() == 0 && !client->is_shutdown()) {
      pause.expires_after(std::chrono::milliseconds(250));
      co_await pause.async_wait(asio::use_awaitable);
    }
    // Doubled before the attempt and set back to 5 seconds only by a successful subscription, so
    // repeated failures space themselves out.
    backoff = next_backoff(backoff);
    if (client->is_shutdown()) {
      mesh_say("[nostr] client arrete : reception Nostr terminee");
      co_return;
    }
    co_await client->connect(NOSTR_CONNECT_WAIT);
    // The new stream is taken before subscribing, so it is in place when the first answers arrive.
    stream = client->notifications();
    auto subscribed = client->subscribe(NOSTR_SUBSCRIPTION, nostr_filter(network_id, unix_now_secs()));
    if (subscribed) {
      mesh_say("[nostr] reabonne aux relais");
      backoff = RECEIVE_BACKOFF_START;
    } else {
      mesh_say(fmt::format("[nostr] reabonnement impossible : {}", subscribed.error()));
    }
  }
}

asio::awaitable<Result<std::shared_ptr<NostrTransport>>> start_nostr_transport(std::shared_ptr<EventChannel> sender,
                                                                               asio::any_io_executor executor) {
  using Out = Result<std::shared_ptr<NostrTransport>>;
  const std::vector<std::string> relays = nostr_relays();
  if (relays.empty()) co_return Out(fail(std::string("aucun relais configure")));
  auto client = std::make_shared<NostrClient>(executor);
  std::size_t added = 0;
  for (const auto& relay : relays) {
    // A relay that can't be added is reported and skipped; the start fails only if none is left.
    if (auto ok = client->add_relay(relay); !ok) {
      mesh_say(fmt::format("[nostr] relais {} ignore : {}", relay, ok.error()));
      continue;
    }
    ++added;
  }
  if (added == 0) co_return Out(fail(std::string("aucun relais valide")));
  co_await client->connect(NOSTR_CONNECT_WAIT);
  const unsigned difficulty = nostr_pow_difficulty();
  const std::string network_id = mesh_network_id();
  auto stream = client->notifications();
  auto subscribed = client->subscribe(NOSTR_SUBSCRIPTION, nostr_filter(network_id, unix_now_secs()));
  if (!subscribed) {
    // The client is already running here, so it is shut down before the failure is returned.
    client->shutdown();
    co_return Out(fail("abonnement impossible : " + subscribed.error()));
  }
  asio::co_spawn(executor, nostr_receive_loop(std::move(stream), network_id, client, std::move(sender), difficulty),
                 asio::detached);
  // The tip key is made once here and lasts as long as the transport; after a restart, tips come
  // from another key. `added` counts relays accepted by the client, not those connected.
  co_return Out(std::make_shared<NostrTransport>(client, fresh_nostr_keys(), added, difficulty));
}

}  // namespace corvane
