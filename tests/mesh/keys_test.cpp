// Network identifier, item keys (the tip key over its byte layout) and the seen cache.
#include <gtest/gtest.h>
#include <sodium.h>

#include "node/common/settings.hpp"
#include "node/crypto/hex.hpp"
#include "node/mesh/mesh_keys.hpp"
#include "node/privacy/txid.hpp"
#include "tests/mesh/mesh_fixture.hpp"

namespace corvane::testing {
namespace {

// Checks the strings by which the mesh tells networks and items apart, and the bounded cache built
// on such keys. The network identifier comes from an optional override and falls back to
// GENESIS_HASH when the trimmed text is not 64 hex digits; accepted text is lower-cased. Item keys
// are a short tag plus an id, except that a tip's key is a hash, which a helper rebuilds byte by
// byte for comparison. The seen cache keeps a queue and a set that must stay in step.
TEST(MeshNetworkId, GenesisOverrideOnlyWhenSixtyFourHexDigits) {
  const std::string upper(64, 'A');
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::string(GENESIS_HASH)},
      {upper, std::string(64, 'a')},
      {"  " + std::string(64, 'b') + "\t", std::string(64, 'b')},
      {std::string(63, 'a'), std::string(GENESIS_HASH)},
      {std::string(63, 'a') + "g", std::string(GENESIS_HASH)},
      {"", std::string(GENESIS_HASH)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    EXPECT_EQ(mesh_network_id_from(c.value), c.expected);
  }
  // Read from the settings in force at every call.
  auto s = std::make_shared<NodeSettings>();
  s->genesis = std::string(64, 'c');
  auto before = install_node_settings(s);
  // A non-fatal check, so a mismatch still reaches the next line, which puts the previous settings
  // back for later tests.
  EXPECT_EQ(mesh_network_id(), std::string(64, 'c'));
  install_node_settings(before);
}

// The tip key hashes net, height (4 bytes LE), hash, each address, node id and ts (8 bytes LE).
std::string tip_key_by_hand(const TipBeacon& t) {
  std::string bytes = t.net;
  // Low byte first: height 0x01020304 enters as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((t.height >> (8 * i)) & 0xff);
  bytes += t.hash;
  for (const auto& a : t.addrs) bytes += a;
  bytes += t.node_id;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((t.ts >> (8 * i)) & 0xff);
  unsigned char digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Only the first 32 hex digits, 16 bytes of the digest, are kept; with "tip:" that makes 36
  // characters.
  return "tip:" + crypto::to_hex(std::span<const std::uint8_t>(digest, 32)).substr(0, 32);
}

TEST(MeshKeys, EachVariantHasItsKey) {
  TipBeacon t = mesh_beacon(1'700'000'000, {"203.0.113.7:8001", "198.51.100.2:8001"});
  // Four different bytes, so a wrong byte order would change the key.
  t.height = 0x01020304;
  const std::string key = mesh_message_key(MeshPayload{t});
  EXPECT_EQ(key, tip_key_by_hand(t));
  EXPECT_EQ(key.size(), 36u);
  TipBeacon later = t;
  later.ts += 1;
  EXPECT_NE(mesh_message_key(MeshPayload{later}), key);
  // Addresses enter without separators: moving a character between two of them keeps the key.
  TipBeacon moved = t;
  moved.addrs = {"203.0.113.7:800", "1198.51.100.2:8001"};
  EXPECT_EQ(mesh_message_key(MeshPayload{moved}), key);

  EXPECT_EQ(mesh_message_key(MeshPayload{mesh_tx("abc")}), "tx:abc");
  EXPECT_EQ(mesh_message_key(MeshPayload{mesh_block(3, "h3", "h2")}), "blk:h3");
  ConfTx conf = ConfTx{};
  EXPECT_EQ(mesh_message_key(MeshPayload{conf}), "ctx:" + conf_txid(conf));
  EXPECT_EQ(key_prefix("tx:0123456789abcdef0123456789"), "tx:0123456789abcdef0");
  // The accented letter takes bytes 20 and 21; a cut at 20 would split it, so 19 bytes remain.
  EXPECT_EQ(key_prefix("tx:0123456789abcdef\xc3\xa9"), "tx:0123456789abcdef");  // never cuts a character
}

TEST(MeshKeys, PayloadReaderRefusesTrailingText) {
  std::string json;
  write_mesh_payload_json(MeshPayload{mesh_tx("abc")}, json);
  EXPECT_TRUE(parse_mesh_payload(json + " \n"));
  EXPECT_FALSE(parse_mesh_payload(json + "x"));
  EXPECT_FALSE(parse_mesh_payload("{\"t\":\"Tx\"}"));
}

TEST(SeenCache, EvictsTheOldestAtCapacity) {
  SeenCache cache;
  EXPECT_TRUE(seen_insert(cache, "first"));
  EXPECT_FALSE(seen_insert(cache, "first"));
  // Adds SEEN_CAPACITY - 1 keys, which with "first" fills the cache exactly and evicts nothing
  // yet.
  for (std::size_t i = 1; i < SEEN_CAPACITY; ++i) seen_insert(cache, "k" + std::to_string(i));
  EXPECT_EQ(cache.order.size(), SEEN_CAPACITY);
  EXPECT_TRUE(cache.contains("first"));
  EXPECT_TRUE(seen_insert(cache, "one more"));
  EXPECT_FALSE(cache.contains("first"));
  EXPECT_TRUE(cache.contains("k1"));
  EXPECT_EQ(cache.keys.size(), SEEN_CAPACITY);
  EXPECT_EQ(cache.order.front(), "k1");
  EXPECT_TRUE(seen_insert(cache, "first"));  // published again once forgotten
}

}  // namespace
}  // namespace corvane::testing
