// Splitting items into frames and reassembling them: size boundaries, header checks, the
// reassembly table's limits and expiry, and the forged identifier.
#include <gtest/gtest.h>

#include "node/chain/difficulty.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/mesh/frames.hpp"
#include "tests/mesh/mesh_fixture.hpp"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A block whose payload JSON is exactly `size` bytes (the data field takes up the difference),
// carrying the hash of its own header.
MeshPayload block_of_json_size(std::size_t size, char filler = 'x') {
  MinedBlock b = mesh_block(1, std::string(64, 'e'), "0");
  std::string json;
  write_mesh_payload_json(MeshPayload{b}, json);
  b.data.assign(size - json.size(), filler);
  b.hash = block_hash(b);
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

// Differing copies of an item's pieces are held up to twice the largest item, whatever their count.
TEST(MeshFrames, AlternateCopiesStopAtTwiceTheLargestItem) {
  const std::string key = pending_key("tx:big", 2);
  const std::size_t mib = 1 << 20;
  ReassemblyTable table;
  for (char c : {'a', 'b', 'c', 'd'})
    EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:big", 0, 2, std::string(mib, c)))), "pending");
  EXPECT_EQ(table.at(key).held, 2 * MAX_REASSEMBLED);
  (void)decode_frame(table, frame_text("tx:big", 1, 2, "x"));  // a first copy is always taken
  EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:big", 1, 2, "y"))), "pending");
  EXPECT_EQ(table.at(key).slots[1].size(), 1u);
}

TEST(MeshFrames, CopiesAndCountsAreKeptApart) {
  std::string json;
  write_mesh_payload_json(MeshPayload{mesh_tx("abc")}, json);
  const std::string a = json.substr(0, 10), b = json.substr(10);
  const std::string key = pending_key("tx:abc", 2);
  ReassemblyTable table;
  EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:abc", 0, 2, a))), "pending");
  // The same copy again adds nothing; a differing one is kept beside it, up to the limit.
  EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:abc", 0, 2, a))), "pending");
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:abc", 0, 2, "garbage!!" + std::to_string(k)))), "pending");
  EXPECT_EQ(table.at(key).slots[0].size(), MAX_ALTERNATES);
  EXPECT_EQ(table.at(key).received, 1u);
  EXPECT_EQ(table.at(key).total, 10u);
  EXPECT_EQ(table.at(key).held, 10u + 3 * 10u);
  // Another count is another entry.
  EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:abc", 1, 3, b))), "pending");
  EXPECT_EQ(table.size(), 2u);
  auto done = decode_frame(table, frame_text("tx:abc", 1, 2, b));
  ASSERT_TRUE(std::holds_alternative<MeshPayload>(done)) << error_of(done);
  EXPECT_EQ(mesh_message_key(std::get<MeshPayload>(done)), "tx:abc");
  // The item's every entry goes with it.
  EXPECT_TRUE(table.empty());
  // A single-frame item decodes at once, even with the table full.
  for (int i = 0; i < 128; ++i) table["id" + std::to_string(i)].slots.resize(2);
  EXPECT_EQ(error_of(decode_frame(table, frame_text("tx:abc", 0, 1, json))), "payload");
  EXPECT_EQ(table.size(), 128u);
}

// Forged pieces published before, among or after the honest ones, under the honest id: the honest
// item is still assembled.
TEST(MeshFrames, ForgedPiecesNeverKeepTheHonestItemOut) {
  const std::size_t chunk = (FRAME_BUDGET - (FRAME_RESERVE + 68)) / 2;
  const MeshPayload honest = block_of_json_size(2 * chunk + 100);
  const std::string id = mesh_message_key(honest);
  auto frames = split_into_frames(honest);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 3u);
  // The same block with its data changed, under the honest hash: it reads as a block and claims
  // the right id, but its hash is not its own. Its last piece is the honest one.
  MeshPayload altered = block_of_json_size(2 * chunk + 100, 'y');
  std::get<MinedBlock>(altered.value).hash = std::get<MinedBlock>(honest.value).hash;
  std::string altered_json;
  write_mesh_payload_json(altered, altered_json);
  auto forged = split_json_into_frames(altered_json, id);
  ASSERT_TRUE(forged);
  ASSERT_EQ(forged->size(), 3u);
  ASSERT_NE((*forged)[0], (*frames)[0]);
  ASSERT_NE((*forged)[1], (*frames)[1]);
  const std::string h0 = (*frames)[0], h1 = (*frames)[1], h2 = (*frames)[2];
  const std::string f0 = (*forged)[0], f1 = (*forged)[1], f2 = (*forged)[2];
  const std::string stray = frame_text(id, 0, 64, std::string(1, '\0'));
  const std::vector<std::vector<std::string>> orders = {
      {stray, h0, h1, h2},          // a forged count first
      {f0, h0, h1, h2},             // a forged piece first
      {h0, f1, h1, f2, h2},         // forged pieces among the honest ones
      {f0, f1, f2, h0, h1, h2},     // a whole forged set first
      {f0, h1, f2, f1, h0, h2},     // both sets mixed
      {h0, h1, f0, f1, f2, stray, h2},
  };
  for (std::size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE(o);
    ReassemblyTable table;
    FrameOutcome last;
    for (const auto& text : orders[o]) {
      last = decode_frame(table, text);
      if (std::holds_alternative<MeshPayload>(last)) break;
    }
    ASSERT_TRUE(std::holds_alternative<MeshPayload>(last)) << error_of(last);
    EXPECT_EQ(std::get<MeshPayload>(last), honest);
  }
  // The forged set alone is never taken for the item.
  ReassemblyTable table;
  EXPECT_EQ(error_of(decode_frame(table, f0)), "pending");
  EXPECT_EQ(error_of(decode_frame(table, f1)), "pending");
  EXPECT_EQ(error_of(decode_frame(table, f2)), "identifiant de message falsifie");
  EXPECT_EQ(table.size(), 1u);
}

// The limit of 2 MiB cannot be reached through relays (64 frames under 32 KiB each); the decoder
// enforces it on its own.
TEST(MeshFrames, ReassembledSizeLimit) {
  const std::string piece(MAX_REASSEMBLED / 64, 'z');
  ReassemblyTable table;
  for (std::uint16_t i = 0; i < 63; ++i) EXPECT_EQ(error_of(decode_frame(table, frame_text("big", i, 64, piece))), "pending");
  EXPECT_EQ(table.at(pending_key("big", 64)).total, 63 * piece.size());
  // Exactly 2 MiB is accepted; the joined bytes are then checked as an item.
  EXPECT_EQ(error_of(decode_frame(table, frame_text("big", 63, 64, piece))), "message illisible");
  // A longer copy of a piece is kept as an alternative, and a join past the limit is not tried.
  EXPECT_EQ(error_of(decode_frame(table, frame_text("big", 63, 64, piece + "z"))), "message reassemble trop gros");
  EXPECT_EQ(table.at(pending_key("big", 64)).slots[63].size(), 2u);

  table.clear();
  for (std::uint16_t i = 0; i < 63; ++i) decode_frame(table, frame_text("big", i, 64, piece));
  EXPECT_EQ(error_of(decode_frame(table, frame_text("big", 63, 64, piece + "z"))), "message reassemble trop gros");
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(error_of(decode_frame(table, frame_text("big", 5, 64, "z"))), "pending");
  EXPECT_EQ(table.at(pending_key("big", 64)).received, 1u);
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
  EXPECT_FALSE(table.count(pending_key("id9", 2)));
  EXPECT_TRUE(table.count(pending_key("id10", 2)));
  // A fragment of a pending id never prunes, even of its own expired entry.
  EXPECT_EQ(error_of(decode_frame(table, frame_text("id10", 1, 2, "y"), t0 + std::chrono::hours(1))),
            "message illisible");

  // Nothing expired: the oldest go until 127 remain.
  ReassemblyTable full;
  for (int i = 0; i < 128; ++i) decode_frame(full, frame_text("f" + std::to_string(i), 0, 2, "x"), t0 + std::chrono::milliseconds(i));
  decode_frame(full, frame_text("new", 0, 2, "x"), t0 + std::chrono::seconds(1));
  EXPECT_EQ(full.size(), 128u);
  EXPECT_FALSE(full.count(pending_key("f0", 2)));
  EXPECT_TRUE(full.count(pending_key("f1", 2)));
  EXPECT_TRUE(full.count(pending_key("new", 2)));
}

}  // namespace
}  // namespace corvane::testing
