// Splitting items into frames and reassembling them: size boundaries, header checks, the
// reassembly table's limits and expiry, and the forged identifier.
#include <gtest/gtest.h>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/mesh/frames.hpp"
#include "tests/mesh/mesh_fixture.hpp"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A block whose payload JSON is exactly `size` bytes (the data field takes up the difference).
MeshPayload block_of_json_size(std::size_t size) {
  MinedBlock b = mesh_block(1, std::string(64, 'e'), "0");
  std::string json;
  write_mesh_payload_json(MeshPayload{b}, json);
  b.data.assign(size - json.size(), 'x');
  return MeshPayload{b};
}

std::string frame_text(const std::string& id, std::uint16_t i, std::uint16_t n, std::string_view bytes,
                       std::uint8_t v = 1, std::string net = frame_net_tag()) {
  Frame f{v, std::move(net), id, i, n, crypto::to_hex(crypto::as_bytes(bytes))};
  std::string out;
  write_frame_json(f, out);
  return out;
}

std::string error_of(const FrameOutcome& o) {
  auto* e = std::get_if<std::string>(&o);
  return e ? *e : std::string(std::holds_alternative<FramePending>(o) ? "pending" : "payload");
}

TEST(MeshFrames, SplitAndJoinAtEverySizeBoundary) {
  const std::size_t chunk = (FRAME_BUDGET - (FRAME_RESERVE + 68)) / 2;  // a block key has 68 characters
  ASSERT_EQ(chunk, 16270u);
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {chunk - 1, 1}, {chunk, 1}, {chunk + 1, 2}, {2 * chunk, 2}, {63 * chunk + 1, 64}, {64 * chunk, 64}};
  for (auto [size, count] : sizes) {
    SCOPED_TRACE(size);
    MeshPayload p = block_of_json_size(size);
    auto frames = split_into_frames(p);
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), count);
    // Frames are written exactly as the record's own JSON writer would.
    Frame first = *read_frame_json(frames->front());
    std::string rewritten;
    write_frame_json(first, rewritten);
    EXPECT_EQ(rewritten, frames->front());
    ReassemblyTable table;
    FrameOutcome last;
    // Any order completes on the last missing index.
    for (std::size_t k = 0; k < frames->size(); ++k) {
      EXPECT_LT((*frames)[k].size(), FRAME_BUDGET);
      last = decode_frame(table, (*frames)[(k * 7 + 3) % frames->size()]);
      if (k + 1 < frames->size()) {
        EXPECT_EQ(error_of(last), "pending");
      }
    }
    ASSERT_TRUE(std::holds_alternative<MeshPayload>(last)) << error_of(last);
    EXPECT_EQ(std::get<MeshPayload>(last), p);
    EXPECT_TRUE(table.empty());
  }
  auto too_big = split_into_frames(block_of_json_size(64 * chunk + 1));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "message trop gros (" + std::to_string(64 * chunk + 1) + " octets, 65 fragments)");
}

TEST(MeshFrames, SendingSideRefusesAnIdThatLeavesNoRoom) {
  auto r = split_json_into_frames("{}", std::string(FRAME_BUDGET - FRAME_RESERVE - 1, 'k'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MTU 32768 trop petite");
  EXPECT_EQ(split_json_into_frames("", "tx:a").error(), "serialisation impossible");
}

TEST(MeshFrames, HeaderChecks) {
  std::string json;
  write_mesh_payload_json(MeshPayload{mesh_tx("abc")}, json);
  // Only the hex digits of "d" may be upper case.
  Frame f = *read_frame_json(frame_text("tx:abc", 0, 1, json));
  for (auto& c : f.d)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  std::string upper_digits;
  write_frame_json(f, upper_digits);
  Frame odd = f;
  odd.d.pop_back();
  std::string odd_text;
  write_frame_json(odd, odd_text);
  const std::string forged = frame_text("tx:other", 0, 1, json);
  // Valid frames in other forms than the one nodes write go through the full JSON reader.
  const std::string good = frame_text("tx:abc", 0, 1, json);
  const std::string hex = crypto::to_hex(crypto::as_bytes(json));
  const std::string head = "\"net\":\"" + frame_net_tag() + "\",\"id\":\"tx:abc\"";
  const std::string spaced = "{ \"v\" : 1 , " + head + ", \"i\":0, \"n\":1, \"d\":\"" + hex + "\" }";
  const std::string reordered = "{\"d\":\"" + hex + "\",\"n\":1,\"i\":0," + head + ",\"v\":1}";
  const std::string escaped_digit = "{\"v\":1," + head + ",\"i\":0,\"n\":1,\"d\":\"\\u00" +
                                    crypto::to_hex(crypto::as_bytes(hex.substr(0, 1))) + hex.substr(1) + "\"}";
  const std::string leading_zero = "{\"v\":01," + head + ",\"i\":0,\"n\":1,\"d\":\"" + hex + "\"}";
  const std::string wide_version = "{\"v\":257," + head + ",\"i\":0,\"n\":1,\"d\":\"" + hex + "\"}";
  std::string not_hex = good;
  not_hex[not_hex.size() - 3] = 'g';

  const std::pair<std::string, std::string> cases[] = {
      {frame_text("tx:abc", 0, 1, json), "payload"},
      {upper_digits, "payload"},
      {frame_text("tx:abc", 0, 1, json) + " \r\n\t", "payload"},
      {frame_text("tx:abc", 0, 1, json) + "x", "trame illisible"},
      {"{\"v\":1}", "trame illisible"},
      {frame_text("tx:abc", 0, 1, json, 2), "version de trame 2"},
      {frame_text("tx:abc", 0, 1, json, 1, "0000000000000000"), "autre reseau"},
      {frame_text("tx:abc", 0, 1, json, 1, frame_net_tag().substr(0, 15) + "A"), "autre reseau"},
      {frame_text("tx:abc", 0, 0, json), "en-tete de trame invalide"},
      {frame_text("tx:abc", 1, 1, json), "en-tete de trame invalide"},
      {frame_text("tx:abc", 0, 65, json), "en-tete de trame invalide"},
      {frame_text(std::string(129, 'k'), 0, 2, json), "en-tete de trame invalide"},
      {frame_text(std::string(128, 'k'), 0, 2, json), "pending"},
      {odd_text, "donnees non hex"},
      {frame_text("tx:abc", 0, 1, "not json"), "message illisible"},
      {forged, "identifiant de message falsifie"},
      {spaced, "payload"},
      {reordered, "payload"},
      {escaped_digit, "payload"},
      {leading_zero, "trame illisible"},
      {wide_version, "trame illisible"},
      {good.substr(0, good.size() - 1), "trame illisible"},
      {good.substr(0, good.size() - 2), "trame illisible"},
      {not_hex, "donnees non hex"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    ReassemblyTable table;
    EXPECT_EQ(error_of(decode_frame(table, text)), expected);
  }
}

TEST(MeshFrames, DuplicatesAndMismatchedCountsKeepTheEntry) {
  std::string json;
  write_mesh_payload_json(MeshPayload{mesh_tx("abc")}, json);
  const std::string a = json.substr(0, 10), b = json.substr(10);
  ReassemblyTable table;
  EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:abc", 0, 2, a))), "pending");
  // A second copy of index 0 is ignored: the first one's bytes are used.
  EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:abc", 0, 2, "garbage!!!"))), "pending");
  EXPECT_EQ(table.at("tx:abc").received, 1u);
  EXPECT_EQ(table.at("tx:abc").total, 10u);
  EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:abc", 1, 3, b))), "nombre de fragments incoherent");
  auto done = decode_frame(table, frame_text("tx:abc", 1, 2, b));
  ASSERT_TRUE(std::holds_alternative<MeshPayload>(done)) << error_of(done);
  EXPECT_EQ(mesh_message_key(std::get<MeshPayload>(done)), "tx:abc");
  // A single-frame item decodes at once, even with the table full.
  for (int i = 0; i < 128; ++i) table["id" + std::to_string(i)].slots.resize(2);
  EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:abc", 0, 1, json))), "payload");
  EXPECT_EQ(table.size(), 128u);
}

// The limit of 2 MiB cannot be reached through relays (64 frames under 32 KiB each); the decoder
// enforces it on its own.
TEST(MeshFrames, ReassembledSizeLimit) {
  const std::string piece(MAX_REASSEMBLED / 64, 'z');
  ReassemblyTable table;
  for (std::uint16_t i = 0; i < 63; ++i) EXPECT_EQ(error_of(decode_frame(table, frame_text("big", i, 64, piece))), "pending");
  EXPECT_EQ(table.at("big").total, 63 * piece.size());
  // Exactly 2 MiB is accepted; the joined bytes are then checked as an item.
  EXPECT_EQ(error_of(decode_frame(table, frame_text("big", 63, 64, piece))), "message illisible");
  EXPECT_TRUE(table.empty());

  for (std::uint16_t i = 0; i < 63; ++i) decode_frame(table, frame_text("big", i, 64, piece));
  EXPECT_EQ(error_of(decode_frame(table, frame_text("big", 63, 64, piece + "z"))), "message reassemble trop gros");
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(error_of(decode_frame(table, frame_text("big", 5, 64, "z"))), "pending");
  EXPECT_EQ(table.at("big").received, 1u);
}

TEST(MeshFrames, PendingItemsExpireAndMakeRoom) {
  ReassemblyTable table;
  const auto t0 = Clock::now();
  // 10 old entries, then 118 younger ones.
  for (int i = 0; i < 128; ++i) {
    auto at = t0 + std::chrono::seconds(i < 10 ? 0 : 100) + std::chrono::milliseconds(i);
    EXPECT_EQ(error_of(decode_frame(table, frame_text("id" + std::to_string(i), 0, 2, "x"), at)), "pending");
  }
  ASSERT_EQ(table.size(), 128u);
  // At 120 s the first 10 are expired; the new entry then fits without dropping a young one.
  auto later = t0 + std::chrono::seconds(120) + std::chrono::milliseconds(10);
  EXPECT_EQ(error_of(decode_frame(table, frame_text("fresh", 0, 2, "x"), later)), "pending");
  EXPECT_EQ(table.size(), 119u);
  EXPECT_FALSE(table.count("id9"));
  EXPECT_TRUE(table.count("id10"));
  // A fragment of a pending id never prunes, even of its own expired entry.
  EXPECT_EQ(error_of(decode_frame(table, frame_text("id10", 1, 2, "y"), t0 + std::chrono::hours(1))),
            "message illisible");

  // Nothing expired: the oldest go until 127 remain.
  ReassemblyTable full;
  for (int i = 0; i < 128; ++i) decode_frame(full, frame_text("f" + std::to_string(i), 0, 2, "x"), t0 + std::chrono::milliseconds(i));
  decode_frame(full, frame_text("new", 0, 2, "x"), t0 + std::chrono::seconds(1));
  EXPECT_EQ(full.size(), 128u);
  EXPECT_FALSE(full.count("f0"));
  EXPECT_TRUE(full.count("f1"));
  EXPECT_TRUE(full.count("new"));
}

}  // namespace
}  // namespace corvane::testing
