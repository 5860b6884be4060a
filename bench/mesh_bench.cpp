// Framing a block of about 1 MB for the relays and reassembling it, beside the bare hex
// round trip of the same payload bytes (what framing cannot do without) and the item's JSON
// round trip (which the frame round trip includes). Proof of work for one relay event of a full
// frame, in hash attempts per second, beside plain SHA-256 of the same event's bytes: an attempt
// should cost no more than hashing the event once. Honest items through the Nostr receive loop
// per second, alone and with a relay replaying one event 100 times per honest item beside them:
// the flood should leave at least half the rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/json/record.hpp"
#include "node/mesh/frames.hpp"
#include "node/mesh/mesh_keys.hpp"
#include "node/mesh/nostr_event.hpp"
#include "node/mesh/nostr_transport.hpp"

namespace {

using namespace corvane;

// A block of signed-looking transfers whose payload JSON is just under 1 MB.
MeshPayload megabyte_block() {
  MinedBlock b;
  b.index = 42;
  b.hash = std::string(64, 'a');
  b.previous_hash = std::string(64, 'b');
  auto transfer = [](int i) {
    Transaction t;
    t.tx_id = std::string(64, static_cast<char>('0' + i % 10));
    t.sender_address = "CV1" + std::string(40, 's');
    t.receiver_address = "CV1" + std::string(40, 'r');
    t.amount = 1000 + static_cast<std::uint64_t>(i);
    t.fee = 1;
    t.timestamp = "2026-12-16 10:00:00 UTC";
    t.sender_pubkey = std::string(64, 'p');
    t.signature = std::string(128, 'f');
    t.nonce = static_cast<std::uint64_t>(i);
    return t;
  };
  std::string one;
  json::write_compact(transfer(0), one);
  // Each transfer adds its text and a comma.
  for (int i = 0; b.transactions.size() < 999'000 / (one.size() + 1); ++i) b.transactions.push_back(transfer(i));
  b.tx_count = b.transactions.size();
  return MeshPayload{b};
}

const MeshPayload& block() {
  static const MeshPayload p = megabyte_block();
  return p;
}

void BM_FrameRoundTrip(benchmark::State& state) {
  const MeshPayload& p = block();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto frames = split_into_frames(p);
    ReassemblyTable table;
    FrameOutcome last;
    for (const auto& f : *frames) last = decode_frame(table, f);
    if (!std::holds_alternative<MeshPayload>(last)) state.SkipWithError("not reassembled");
    benchmark::DoNotOptimize(last);
    bytes = frames->size();
  }
  state.counters["frames"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FrameRoundTrip)->Name("BM_FrameRoundTrip/1MB")->Unit(benchmark::kMillisecond);

void BM_HexRoundTrip(benchmark::State& state) {
  std::string json;
  write_mesh_payload_json(block(), json);
  for (auto _ : state) {
    std::string hex = crypto::to_hex(crypto::as_bytes(json));
    auto back = crypto::from_hex_any_case(hex);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_HexRoundTrip)->Name("BM_HexRoundTrip/1MB")->Unit(benchmark::kMillisecond);

// The part of the frame round trip that any transport pays: the item's JSON written and read back.
void BM_PayloadJsonRoundTrip(benchmark::State& state) {
  const MeshPayload& p = block();
  for (auto _ : state) {
    std::string json;
    write_mesh_payload_json(p, json);
    auto back = parse_mesh_payload(json);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_PayloadJsonRoundTrip)->Name("BM_PayloadJsonRoundTrip/1MB")->Unit(benchmark::kMillisecond);

// An unmined event whose content is one full frame: about 33 KB once serialised.
NostrEvent frame_event(std::uint64_t created_at) {
  static const NostrKeys keys = fresh_nostr_keys();
  std::string content = "{\"v\":1,\"net\":\"000032c675b01b3c\",\"id\":\"tx:abc\",\"i\":0,\"n\":1,\"d\":\"";
  content.append(32'600, 'a');
  content += "\"}";
  return make_nostr_event(keys, 23333, std::move(content), {{"g", std::string(64, '0')}}, created_at);
}

void BM_NostrPow(benchmark::State& state) {
  const auto difficulty = static_cast<unsigned>(state.range(0));
  std::uint64_t attempts = 0, at = 1'700'000'000;
  for (auto _ : state) {
    NostrEvent ev = frame_event(at++);
    PowRun run = mine_nostr_pow(ev, difficulty);
    attempts += run.attempts;
    benchmark::DoNotOptimize(ev.id);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(attempts));
  state.counters["attempts_per_event"] =
      benchmark::Counter(static_cast<double>(attempts) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_NostrPow)->Arg(8)->Unit(benchmark::kMillisecond);

NostrNotification mesh_event_from(const std::string& relay, const std::string& tx_id) {
  MempoolTx tx;
  tx.tx_id = tx_id;
  tx.sender = "CV1-from";
  tx.receiver = "CV1-to";
  tx.amount = 5;
  tx.fee = 1;
  auto frames = split_into_frames(MeshPayload{tx});
  const NostrKeys keys = fresh_nostr_keys();
  NostrEvent ev = make_nostr_event(keys, KIND_MESH_ITEM, frames->front(), {{"g", mesh_network_id()}}, 1'700'000'000);
  mine_nostr_pow(ev, 8);
  sign_nostr_event(ev, keys);
  return NostrNotification{relay, "EVENT", RelayEventMsg{NOSTR_SUBSCRIPTION, std::move(ev)}, ""};
}

void BM_NostrReceiveUnderFlood(benchmark::State& state) {
  const int replays = static_cast<int>(state.range(0));
  constexpr int honest = 32;
  std::vector<NostrNotification> items;
  const NostrNotification replayed = mesh_event_from("ws://127.0.0.1:2", "replayed");
  for (int k = 0; k < honest; ++k) {
    items.push_back(mesh_event_from("ws://127.0.0.1:3", "honest-" + std::to_string(k)));
    for (int r = 0; r < replays; ++r) items.push_back(replayed);
  }
  // The loop's own lines (its end, each round) go nowhere while it is measured.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 1);
  std::size_t reached = 0;
  for (auto _ : state) {
    // What the relay connection hands over is made outside the measure.
    state.PauseTiming();
    boost::asio::io_context ioc;
    auto stream = std::make_shared<NostrStream>();
    for (const auto& item : items) stream->push(item);
    stream->end();
    state.ResumeTiming();
    auto client = std::make_shared<NostrClient>(ioc.get_executor());
    client->shutdown();
    auto channel = std::make_shared<EventChannel>(EVENT_CHANNEL_CAPACITY);
    boost::asio::co_spawn(ioc, nostr_receive_loop(stream, mesh_network_id(), client, channel, 8),
                          boost::asio::detached);
    ioc.run();
    reached = channel->size();
  }
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null_fd);
  if (reached < honest) state.SkipWithError("honest items lost");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * honest);
}
BENCHMARK(BM_NostrReceiveUnderFlood)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state) {
  NostrEvent ev = frame_event(1'700'000'000);
  mine_nostr_pow(ev, 1);
  const std::string bytes = nostr_id_text(ev);
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes.size()));
  for (auto _ : state) {
    auto digest = crypto::sha256(crypto::as_bytes(bytes));
    benchmark::DoNotOptimize(digest);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sha256)->Name("BM_Sha256/33KB")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
