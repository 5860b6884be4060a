// The Nostr transport's rules without a relay: its settings, the filter, which items it takes,
// which incoming events it accepts, the receive loop's back-off and its answer to a flood, and a
// tip too big for one event.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdlib>
#include <map>

#include "node/mesh/mesh_keys.hpp"
#include "node/mesh/nostr_transport.hpp"
#include "node/mesh/receive.hpp"
#include "tests/mesh/mesh_fixture.hpp"

namespace corvane::testing {
namespace {

// Sets one variable for the test and puts it back.
struct ScopedEnv {
  // The old value is copied before the change, because the pointer from getenv may no longer be
  // valid after setenv. A null value removes the variable for the length of the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Nested guards on one variable work because destructors run in reverse order: the inner one
  // puts back what the outer one had set.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Just the pointer is kept, so the name must outlive the guard. String literals do.
  const char* name_;
  // Empty means the variable wasn't set at all, which differs from being set to an empty text and
  // is restored by unsetting it.
  std::optional<std::string> old_;
};

TEST(NostrSettings, RelayLists) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<std::string> text;
    V relays;
  } cases[] = {
      {" wss://r1.example , ws://127.0.0.1:7000,https://x.example,, ,", V{"wss://r1.example", "ws://127.0.0.1:7000"}},
      {"https://x.example", V{}},
      {"WSS://upper.example", V{}},
      {"ws://a,ws://a", V{"ws://a", "ws://a"}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> m;
    if (c.text) m["ZEPHYRIUM_NOSTR_RELAYS"] = *c.text;
    EXPECT_EQ(nostr_relays_from(env_of(m)), c.relays) << *c.text;
  }
  // Unset and blank are treated alike: both fall back to the built-in relays, all of them over
  // TLS.
  for (auto defaulted : {env_of({}), env_of({{"ZEPHYRIUM_NOSTR_RELAYS", "  "}})}) {
    V relays = nostr_relays_from(defaulted);
    ASSERT_EQ(relays.size(), 4u);
    for (const auto& r : relays) EXPECT_TRUE(r.starts_with("wss://")) << r;
  }
}

// Values are clamped to 1..24, with 8 for text that doesn't parse. 255 is still read and clamped
// to 24, while 256 is out of range for the parser and gives 8. A leading plus is read, a leading
// blank is not.
TEST(NostrSettings, ProofOfWorkDifficulty) {
  struct Case {
    std::optional<std::string> text;
    unsigned difficulty;
  } cases[] = {{std::nullopt, 8}, {"0", 1}, {"30", 24}, {"+12", 12}, {" 12", 8}, {"256", 8}, {"255", 24},
               {"abc", 8},        {"24", 24}, {"1", 1},  {"", 8}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> m;
    if (c.text) m["ZEPHYRIUM_NOSTR_POW"] = *c.text;
    EXPECT_EQ(nostr_pow_difficulty_from(env_of(m)), c.difficulty) << c.text.value_or("unset");
  }
}

// The filter looks back 1800 seconds: 10000 - 1800 = 8200. At time 1000 the subtraction would wrap
// around in unsigned arithmetic, so the start stops at 0.
TEST(NostrSettings, FilterAndBackoff) {
  NostrFilter f = nostr_filter("ab", 10'000);
  EXPECT_EQ(f.kinds, (std::vector<std::uint32_t>{23333, 33333, 23334}));
  EXPECT_EQ(f.g, std::vector<std::string>{"ab"});
  EXPECT_EQ(f.since, 8'200u);
  EXPECT_EQ(f.limit, 200u);
  EXPECT_EQ(nostr_filter("ab", 1'000).since, 0u);

  std::vector<long> waits;
  std::chrono::seconds b = RECEIVE_BACKOFF_START;
  // The wait doubles from 5 up to 160. The next step would be 320, which the limit cuts to 300,
  // and there it stays.
  for (int i = 0; i < 8; ++i) {
    waits.push_back(b.count());
    b = next_backoff(b);
  }
  EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 80, 160, 300, 300}));
}

// Measures the JSON with empty data, then fills data with the missing number of characters. An 'x'
// needs no escaping, so one character adds exactly one byte. The size asked for must be at least
// that of the empty block, or the unsigned subtraction wraps.
MinedBlock block_with_json_size(std::size_t size) {
  MinedBlock b;
  b.index = 3;
  b.hash = std::string(64, 'c');
  std::string json;
  write_mined_block_json(b, json);
  b.data = std::string(size - json.size(), 'x');
  return b;
}

TEST(NostrTransportRules, BlocksOnlyWhenSwitchedOnAndSmallEnough) {
  // A transaction isn't subject to the block switch or the block size limit, and serves as the
  // comparison.
  const MeshPayload tx{mesh_tx("t1")};
  const MeshPayload fits{block_with_json_size(NOSTR_BLOCK_JSON_MAX)};
  // One byte over: the limit itself is still allowed, as the block above shows.
  const MeshPayload too_big{block_with_json_size(NOSTR_BLOCK_JSON_MAX + 1)};
  {
    ScopedEnv off("ZEPHYRIUM_NOSTR_BLOCKS", nullptr);
    EXPECT_TRUE(nostr_block_allowed(tx));
    EXPECT_FALSE(nostr_block_allowed(fits));
  }
  // The switch ignores upper and lower case and surrounding blanks.
  ScopedEnv on("ZEPHYRIUM_NOSTR_BLOCKS", " Yes ");
  EXPECT_TRUE(nostr_block_allowed(fits));
  EXPECT_FALSE(nostr_block_allowed(too_big));
  EXPECT_EQ(nostr_kind_of(fits), KIND_MESH_BLOCK);
  EXPECT_EQ(nostr_kind_of(tx), KIND_MESH_ITEM);
  EXPECT_EQ(nostr_kind_of(MeshPayload{ConfTx{}}), KIND_MESH_ITEM);
  EXPECT_EQ(nostr_kind_of(MeshPayload{TipBeacon{}}), KIND_MESH_TIP);
}

// A tip carries two tags more than other items: a "d" tag ending in the first 16 characters of the
// network id, and an expiration one hour ahead, 1000 + 3600 = 4600. The comparison covers the
// order as well.
TEST(NostrTransportRules, TagsInOrder) {
  const std::string net = mesh_network_id();
  auto tip = nostr_tags_for(MeshPayload{TipBeacon{}}, net, 1000);
  EXPECT_EQ(tip, (std::vector<NostrTag>{{"g", net}, {"d", "zephyrium-tip-" + net.substr(0, 16)}, {"expiration", "4600"}}));
  EXPECT_EQ(nostr_tags_for(MeshPayload{mesh_tx("t")}, net, 1000), (std::vector<NostrTag>{{"g", net}}));
}

// An event signed with the proof of work it asks for; `exact` makes its id carry exactly that many zero bits.
NostrEvent incoming(std::uint32_t kind, std::vector<NostrTag> tags, unsigned bits, bool exact = false,
                    std::string content = "frame") {
  // New keys for each call, so two events never share an author, and their ids differ even with
  // equal content.
  const NostrKeys keys = fresh_nostr_keys();
  // The timestamp is part of what the id is hashed from, so raising it gives the next attempt a
  // new id to mine.
  for (std::uint64_t at = 1;; ++at) {
    NostrEvent ev = make_nostr_event(keys, kind, content, tags, at);
    mine_nostr_pow(ev, bits);
    // Mining stops at the first id with at least the bits asked for, and about half of those have
    // more. Without this retry an event meant to have 7 bits could have 8 and pass the check it
    // should fail.
    if (exact && leading_zero_bits_hex(ev.id) != bits) continue;
    // Signing comes last, because the signature covers the id and mining changes the id.
    EXPECT_TRUE(sign_nostr_event(ev, keys));
    return ev;
  }
}

// Each refused event differs from an acceptable one in a single respect, so a refusal can be
// traced to one check. An accepted event yields its content, here "frame".
TEST(NostrTransportRules, IncomingEventChecks) {
  ScopedEnv blocks("ZEPHYRIUM_NOSTR_BLOCKS", nullptr);
  const std::string net = mesh_network_id();
  const std::string other(64, 'e');
  const std::vector<NostrTag> ours = {{"g", net}};
  EXPECT_EQ(accept_nostr_event(incoming(23333, ours, 8), net, 8), "frame");
  EXPECT_TRUE(accept_nostr_event(incoming(33333, ours, 8), net, 8));
  // The first matching "g" tag counts; shorter and foreign ones are passed over.
  EXPECT_TRUE(accept_nostr_event(incoming(23333, {{"g"}, {"g", other}, {"g", net, "x"}}, 8), net, 8));

  // Exactly 7 zero bits: one too few for a required 8, just enough for 7. This shows that the
  // required difficulty is inclusive.
  NostrEvent seven = incoming(23333, ours, 7, true);
  EXPECT_FALSE(accept_nostr_event(seven, net, 8));
  EXPECT_TRUE(accept_nostr_event(seven, net, 7));

  NostrEvent forged = incoming(23333, ours, 8);
  // Changing one hex digit of the signature leaves the id and its proof of work intact, so nothing
  // but the signature check can refuse this event.
  forged.sig[10] = forged.sig[10] == 'a' ? 'b' : 'a';
  struct Refused {
    const char* why;
    NostrEvent ev;
  } refused[] = {
      {"block while blocks are off", incoming(23334, ours, 8)},
      {"other kind", incoming(1, ours, 8)},
      {"foreign network", incoming(23333, {{"g", other}}, 8)},
      {"no network tag", incoming(23333, {{"d", net}}, 8)},
      {"content too long", incoming(23333, ours, 8, false, std::string(NOSTR_CONTENT_MAX + 1, 'a'))},
      {"bad signature", forged},
  };
  for (const auto& r : refused) EXPECT_FALSE(accept_nostr_event(r.ev, net, 8)) << r.why;
  // Content of exactly the maximum length is still taken. The refused one above is a single
  // character longer.
  EXPECT_TRUE(accept_nostr_event(incoming(23333, ours, 8, false, std::string(NOSTR_CONTENT_MAX, 'a')), net, 8));

  ScopedEnv on("ZEPHYRIUM_NOSTR_BLOCKS", "1");
  // The same kind of event that was refused with blocks off, so the switch governs receiving as
  // well as sending.
  EXPECT_TRUE(accept_nostr_event(incoming(23334, ours, 8), net, 8));
}

// One relay replays an event thousands of times and floods distinct ones: the replays cost nothing
// and every item of the other relay gets through.
TEST(NostrTransportReceive, AFloodThroughOneRelayLeavesTheOthersThrough) {
  Runtime rt;
  auto state = kept_mesh_state(rt, std::make_shared<MemoryChain>());
  // The workers take from the event channel that the receive loop fills. Without them nothing
  // would be marked as seen and the wait below would run out.
  spawn_mesh_workers(state);
  const std::string net = mesh_network_id();
  auto stream = std::make_shared<NostrStream>();
  auto push = [&](const std::string& relay, const std::string& tx_id) {
    NostrEvent ev = incoming(KIND_MESH_ITEM, {{"g", net}}, 8, false, only_frame(MeshPayload{mesh_tx(tx_id)}));
    return NostrNotification{relay, "EVENT", RelayEventMsg{NOSTR_SUBSCRIPTION, std::move(ev)}, ""};
  };
  // Built once and pushed 3000 times, so the copies share one id and can be recognised as replays.
  const NostrNotification replayed = push("ws://127.0.0.1:2", "replayed");
  for (int k = 0; k < 3000; ++k) ASSERT_TRUE(stream->push(replayed));
  for (int k = 0; k < 300; ++k) ASSERT_TRUE(stream->push(push("ws://127.0.0.1:2", "flood-" + std::to_string(k))));
  // The honest items go in last, behind 3300 others, so the loop must get through the whole flood
  // before it reaches them.
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(stream->push(push("ws://127.0.0.1:3", "honest-" + std::to_string(k))));
  auto client = std::make_shared<NostrClient>(rt.ioc().get_executor());
  ::testing::internal::CaptureStdout();
  // The loop starts after all 3305 notifications are in the stream, and asks for the same 8 bits
  // of proof of work that the events were mined with.
  boost::asio::co_spawn(rt.ioc(), nostr_receive_loop(stream, net, client, state->events, 8), boost::asio::detached);
  const bool through = eventually([&] {
    for (int k = 0; k < 5; ++k)
      if (!seen_contains(*state, "tx:honest-" + std::to_string(k))) return false;
    return true;
  }, std::chrono::seconds(20));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(through) << "limited " << state->counters.limited.load();
  EXPECT_TRUE(seen_contains(*state, "tx:replayed"));
  // The replays never reached the mesh; the flood spent its own relay's allowance only.
  EXPECT_LE(state->counters.received.load(), 5u + 1u + 300u);
  // Shows that the flood really went over the allowance. Otherwise the test would pass without the
  // limit having been used.
  EXPECT_GT(state->counters.limited.load(), 0u);
  client->shutdown();
  stream->end();
}

// A missing port becomes 443 for wss, and a missing path becomes "/". The query stays part of the
// target, and an IPv6 host loses its brackets.
TEST(NostrTransportRules, RelayAddresses) {
  auto u = parse_relay_url("wss://relay.example.org/path?q=1");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->tls);
  EXPECT_EQ(u->host, "relay.example.org");
  EXPECT_EQ(u->port, "443");
  EXPECT_EQ(u->target, "/path?q=1");
  u = parse_relay_url("ws://[::1]:7000");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, "7000");
  EXPECT_EQ(u->target, "/");
  // Refused in turn: no host, no host before a port, port 0, a port above 65535, user information,
  // a foreign scheme, and a port that isn't a number.
  for (const char* bad : {"ws://", "ws://:80", "wss://h:0", "wss://h:99999", "ws://u@h", "http://h", "ws://h:x"})
    EXPECT_FALSE(parse_relay_url(bad)) << bad;
}

TEST(NostrTransportSend, TipNeedingTwoFramesIsRefusedBeforeAnyWork) {
  Runtime rt;
  auto client = std::make_shared<NostrClient>(rt.ioc().get_executor());
  // Adding a relay just registers its address. It succeeds although no connection is made.
  ASSERT_TRUE(client->add_relay("ws://127.0.0.1:1"));
  NostrTransport transport(client, fresh_nostr_keys(), 1, 8);
  TipBeacon big;
  big.net = mesh_network_id();
  big.hash = std::string(64, 'a');
  // Two thousand addresses of at least 16 characters make more than 32000 characters, too much for
  // one frame. The remainder keeps the last number below 250.
  for (int i = 0; i < 2000; ++i) big.addrs.push_back("203.0.113." + std::to_string(i % 250) + ":8001");
  auto payload = std::make_shared<const MeshPayload>(MeshPayload{big});
  auto outcome = rt.run(nostr_transport_task(transport, payload, std::make_shared<SendCancel>(),
                                             std::chrono::steady_clock::now() + std::chrono::seconds(20)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "balise trop grosse");
  // The refusal depends on the size of the tip alone and came without a connection to the relay.
  EXPECT_EQ(client->connected_count(), 0u);
}

TEST(NostrTransportSend, NoRelayConnectedFailsTheFrame) {
  Runtime rt;
  auto client = std::make_shared<NostrClient>(rt.ioc().get_executor());
  ASSERT_TRUE(client->add_relay("ws://127.0.0.1:1"));
  // A low difficulty keeps the mining short, so the outcome depends on the relay and not on the
  // deadline.
  NostrTransport transport(client, fresh_nostr_keys(), 1, 4);
  auto payload = std::make_shared<const MeshPayload>(MeshPayload{mesh_tx("t-none")});
  ::testing::internal::CaptureStdout();
  auto outcome = rt.run(nostr_transport_task(transport, payload, std::make_shared<SendCancel>(),
                                             std::chrono::steady_clock::now() + std::chrono::seconds(20)));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(outcome);
  // The error lists the relay with its own reason, so a caller can see why the frame was not
  // taken.
  EXPECT_EQ(outcome.error(), "aucun relais n'a accepte : ws://127.0.0.1:1: non connecte");
}

TEST(NostrTransportSend, ProofOfWorkGivesUpAtTheDeadline) {
  Runtime rt;
  auto client = std::make_shared<NostrClient>(rt.ioc().get_executor());
  NostrTransport transport(client, fresh_nostr_keys(), 1, 24);
  auto payload = std::make_shared<const MeshPayload>(MeshPayload{mesh_tx("t-late")});
  auto cancel = std::make_shared<SendCancel>();
  const auto start = std::chrono::steady_clock::now();
  // The deadline is the start time and so has already passed when the task runs. At 24 bits mining
  // takes about 16.8 million attempts on average, so it has practically no chance of finishing
  // first. No relay was added, yet the error is about the proof of work, which therefore comes
  // before any sending.
  auto outcome = rt.run(nostr_transport_task(transport, payload, cancel, start));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "preuve de travail interrompue");
}

}  // namespace
}  // namespace corvane::testing
