// The relay client and the transport's send against a real relay on 127.0.0.1: items cross as
// signed events with proof of work that nostr-tools verifies, frames come back whole, and wss://
// relays whose certificate chain or host name does not verify are reported and skipped.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fstream>

#include "node/crypto/hex.hpp"
#include "node/mesh/frames.hpp"
#include "node/mesh/mesh_keys.hpp"
#include "node/mesh/nostr_transport.hpp"
#include "tests/integration/nostr_relay.hpp"
#include "tests/mesh/mesh_fixture.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Everything a client's stream delivers, gathered by a task of its own.
struct Collector {
  // Guards items, which collect() appends to while the test polls through eose() and events().
  std::mutex mutex;
  std::vector<NostrNotification> items;
  bool eose() {
    std::lock_guard l(mutex);
    for (auto& n : items)
      if (n.type == "EOSE") return true;
    return false;
  }
  // Returns copies in order of arrival, so the caller can inspect them without the lock.
  // Notifications that carry no event, such as EOSE, are left out.
  std::vector<NostrEvent> events() {
    std::lock_guard l(mutex);
    std::vector<NostrEvent> out;
    for (auto& n : items)
      if (n.event) out.push_back(n.event->event);
    return out;
  }
};

// Both pointers are taken by value, so the detached coroutine keeps the stream and the collector
// alive after reader() returns. It ends when next() yields nothing. The lock is taken after the
// co_await and dropped in each round, so it is not held while suspended.
boost::asio::awaitable<void> collect(std::shared_ptr<NostrStream> stream, std::shared_ptr<Collector> into) {
  while (auto item = co_await stream->next()) {
    std::lock_guard l(into->mutex);
    into->items.push_back(std::move(*item));
  }
}

class NostrRelayClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_deps_present()) << "run scripts/relay-deps";
    work_ = fresh_dir("nostr-relay");
  }
  void TearDown() override { std::filesystem::remove_all(work_); }

  // A client subscribed to this network's filter, its stream collected, past the stored events.
  std::pair<std::shared_ptr<NostrClient>, std::shared_ptr<Collector>> reader(const std::string& url) {
    auto client = std::make_shared<NostrClient>(rt_.ioc().get_executor());
    // EXPECT rather than ASSERT here, since a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(client->add_relay(url));
    rt_.run(client->connect(8s));
    // The stream is opened and its collector spawned before subscribing, so the answer to the
    // subscription, EOSE included, has a listener.
    auto stream = client->notifications();
    auto got = std::make_shared<Collector>();
    boost::asio::co_spawn(rt_.ioc(), collect(stream, got), boost::asio::detached);
    EXPECT_TRUE(client->subscribe("test", nostr_filter(mesh_network_id(), unix_now_secs())));
    EXPECT_TRUE(eventually([&] { return got->eose(); }, 10s));
    return {client, got};
  }
  // Blocks until the transport's task finishes, with a deadline 20 seconds from the call and a
  // cancel object nobody else holds. Successive sends therefore run one after another, which the
  // order of keys checked in the first test relies on.
  Result<void> send(const NostrTransport& t, MeshPayload p) {
    return rt_.run(nostr_transport_task(t, std::make_shared<const MeshPayload>(std::move(p)),
                                        std::make_shared<SendCancel>(), std::chrono::steady_clock::now() + 20s));
  }

  Runtime rt_;
  std::filesystem::path work_;
};

TEST_F(NostrRelayClient, ItemsCrossAsSignedEventsThatAnIndependentCheckerAccepts) {
  LocalRelay relay(work_);
  ASSERT_TRUE(relay.ready()) << relay.log();
  auto [client, got] = reader(relay.url());

  auto writer = std::make_shared<NostrClient>(rt_.ioc().get_executor());
  ASSERT_TRUE(writer->add_relay(relay.url()));
  rt_.run(writer->connect(8s));
  NostrTransport transport(writer, fresh_nostr_keys(), 1, 8);

  MempoolTx big = mesh_tx("big-one");
  // The oversized signature forces the payload into several frames; the ASSERT_GT below keeps the
  // test from passing without any reassembly.
  big.signature.assign(40'000, 'q');
  const std::size_t big_frames = split_into_frames(MeshPayload{big})->size();
  ASSERT_GT(big_frames, 1u);
  // One event for each frame of the big transaction, plus one for the small transaction and one
  // for the tip: 3 frames would give 5 events.
  const std::size_t total = big_frames + 2;
  TipBeacon tip = mesh_beacon(7);
  ASSERT_TRUE(send(transport, MeshPayload{mesh_tx("small-one")}));
  ASSERT_TRUE(send(transport, MeshPayload{big}));
  ASSERT_TRUE(send(transport, MeshPayload{tip}));

  ASSERT_TRUE(eventually([&] { return got->events().size() == total; }, 10s)) << got->events().size();
  const auto events = got->events();
  // One table serves the whole loop, because the frames of the big item have to add up in it. A
  // frame that does not complete an item yields no MeshPayload and adds no key, so the big item
  // appears once in keys.
  ReassemblyTable table;
  std::vector<std::string> keys;
  std::set<std::string> item_signers;
  const std::string net = mesh_network_id();
  for (const auto& ev : events) {
    auto content = accept_nostr_event(ev, net, 8);
    ASSERT_TRUE(content) << nostr_event_json(ev);
    EXPECT_EQ(ev.tags.front(), (NostrTag{"g", net}));
    EXPECT_EQ(ev.tags.back()[0], "nonce");
    if (ev.kind == KIND_MESH_TIP) {
      // The four tags of a tip are g, d, expiration and nonce; other items carry only g and nonce.
      ASSERT_EQ(ev.tags.size(), 4u);
      EXPECT_EQ(ev.tags[1], (NostrTag{"d", "zephyrium-tip-" + frame_net_tag()}));
      EXPECT_EQ(ev.tags[2][0], "expiration");
      EXPECT_EQ(std::stoull(ev.tags[2][1]), ev.created_at + 3600);
      // Tips are signed with the transport's own lasting tip key, unlike the frames in the other
      // branch.
      EXPECT_EQ(ev.pubkey, crypto::to_hex(transport.tip_keys().xonly));
    } else {
      EXPECT_EQ(ev.kind, KIND_MESH_ITEM);
      ASSERT_EQ(ev.tags.size(), 2u);
      // Being a set, this shrinks below big_frames + 1 if any two frames share a signer.
      item_signers.insert(ev.pubkey);
    }
    auto outcome = decode_frame(table, *content);
    if (auto* p = std::get_if<MeshPayload>(&outcome)) keys.push_back(mesh_message_key(*p));
  }
  EXPECT_EQ(item_signers.size(), big_frames + 1);  // a fresh key for every frame that is not a tip
  EXPECT_EQ(keys, (std::vector<std::string>{"tx:small-one", "tx:big-one", mesh_message_key(MeshPayload{tip})}));

  const auto lines = work_ / "events.jsonl";
  {
    // The surrounding braces close the stream, and so flush every line, before the checker opens
    // the file.
    std::ofstream out(lines);
    for (const auto& ev : events) out << nostr_event_json(ev) << "\n";
  }
  auto [status, text] = verify_with_nostr_tools(lines, 8);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text, "verified " + std::to_string(total) + "\n");
  // The checker does refuse: one changed character of content.
  NostrEvent changed = events.front();
  // Picks a digit that differs from the present one, so the content changes whatever it held,
  // while id and signature stay as they were.
  changed.content[3] = changed.content[3] == '1' ? '2' : '1';
  // Opening the file again truncates it, leaving the altered event as the only line.
  std::ofstream(lines) << nostr_event_json(changed) << "\n";
  EXPECT_EQ(verify_with_nostr_tools(lines, 8).first, 1);
}

TEST_F(NostrRelayClient, RelayRefusalsAreReportedPerRelay) {
  LocalRelay relay(work_);
  ASSERT_TRUE(relay.ready()) << relay.log();
  NostrClient client(rt_.ioc().get_executor());
  ASSERT_TRUE(client.add_relay(relay.url()));
  // Nothing is started on this second port, so connect() has to return with one relay of two.
  ASSERT_TRUE(client.add_relay("ws://127.0.0.1:" + std::to_string(free_port())));
  ::testing::internal::CaptureStdout();
  rt_.run(client.connect(8s));
  EXPECT_EQ(client.connected_count(), 1u);
  const NostrKeys keys = fresh_nostr_keys();
  NostrEvent ev = make_nostr_event(keys, KIND_MESH_ITEM, "x", {{"g", mesh_network_id()}}, unix_now_secs());
  // Mining comes before signing: the nonce tag is part of what the event id hashes, and the
  // signature covers that id.
  ASSERT_TRUE(mine_nostr_pow(ev, 4).found);
  ASSERT_TRUE(sign_nostr_event(ev, keys));
  // Swaps the first hex digit for another one, leaving content, id and proof of work intact so
  // that only the signature is wrong.
  ev.sig[0] = ev.sig[0] == 'a' ? 'b' : 'a';
  auto outcome = rt_.run(client.publish(ev));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->accepted.empty());
  // publish() still returns an outcome when no relay accepts. The unreachable relay counts as a
  // refusal too, hence 2 entries; only the reason from the live one is checked.
  ASSERT_EQ(outcome->refused.size(), 2u);
  std::map<std::string, std::string> reasons(outcome->refused.begin(), outcome->refused.end());
  EXPECT_EQ(reasons.at("ws://127.0.0.1:" + std::to_string(relay.port())).substr(0, 8), "invalid:");
}

TEST_F(NostrRelayClient, WssRelaysAreVerifiedAndBadCertificatesSkipped) {
  TestCertificates certs(work_);
  ASSERT_TRUE(certs.ok) << read_file(work_ / "openssl.log");
  ::setenv("SSL_CERT_FILE", certs.ca.c_str(), 1);
  LocalRelay good(work_, certs.good), wrong_host(work_, certs.wrong_host), self_signed(work_, certs.self_signed);
  ASSERT_TRUE(good.ready() && wrong_host.ready() && self_signed.ready()) << good.log() << wrong_host.log();

  auto [reading, got] = reader(good.url());
  EXPECT_EQ(reading->connected_count(), 1u);

  auto writer = std::make_shared<NostrClient>(rt_.ioc().get_executor());
  // The good relay sits between the two bad ones, so a refusal before or after it must not cost
  // its connection.
  for (auto* r : {&wrong_host, &good, &self_signed}) ASSERT_TRUE(writer->add_relay(r->url()));
  ::testing::internal::CaptureStdout();
  rt_.run(writer->connect(8s));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(writer->connected_count(), 1u);
  for (auto* bad : {&wrong_host, &self_signed})
    EXPECT_NE(out.find("[nostr] relais " + bad->url() + " ignore : certificat refuse ("), std::string::npos) << out;
  EXPECT_EQ(out.find(good.url()), std::string::npos) << out;

  NostrTransport transport(writer, fresh_nostr_keys(), 3, 8);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(send(transport, MeshPayload{mesh_tx("over-tls")}));
  ::testing::internal::GetCapturedStdout();
  // A small transaction fits one frame, so exactly one event is expected, delivered through the
  // single relay that stayed connected.
  ASSERT_TRUE(eventually([&] { return got->events().size() == 1; }, 10s));
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace corvane::testing
