/*
 * Pins hashing down to the exact bytes that go in. After the plain digests and the domain string
 * lengths, the tests rebuild two constructions by hand: length-prefixed parts reduced to a scalar,
 * and a domain followed directly by a point encoding, mapped to a point. A change in a domain
 * string, a prefix or the byte order gives different derived values and shows up here.
 */
#include "node/crypto/hash.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

#include "node/crypto/hex.hpp"

namespace corvane::crypto {
namespace {

TEST(Hash, KnownDigests) {
  EXPECT_EQ(to_hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(sha512(as_bytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(to_hex(sha3_512(as_bytes("abc"))),
            "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
            "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0");
  // Feeding the input in pieces must give the digest of the joined text; update adds no separator
  // between calls.
  EXPECT_EQ(Sha256().update("a").update("bc").finish(), sha256(as_bytes("abc")));
  EXPECT_EQ(Sha512().update("ab").update("c").finish(), sha512(as_bytes("abc")));
}

TEST(Hash, DomainStringsHaveTheirFixedLengths) {
  struct Case {
    std::string_view text;
    std::size_t bytes;
  } cases[] = {
      {domain::stealth_derive, 27}, {domain::stealth_mask, 25},       {domain::stealth_amount, 27},
      {domain::lsag_hp, 20},        {domain::clsag_agg_0, 24},        {domain::clsag_agg_1, 24},
      {domain::clsag_round, 24},    {domain::mlsag, 18},              {domain::rangeproof, 23},
      {domain::conf_transfer, 26},  {domain::conf_txid, 22},          {domain::migration, 22},
      {domain::migration_replay, 29}, {domain::block_root, 23},       {domain::coinbase_output, 28},
      {domain::stealth_address, 28}, {domain::view_key, 21},          {domain::schnorr_nonce, 26},
      {domain::schnorr_challenge, 30}, {domain::transparent_tx, 15},  {domain::transparent_replay, 19},
      {domain::transparent_h_point, 18},
  };
  // The size is itself hashed as a prefix by hash_to_scalar_domain, so a domain used there that
  // gains or loses a byte changes both the prefix and the text.
  for (const Case& c : cases) EXPECT_EQ(c.text.size(), c.bytes) << c.text;
}

TEST(Hash, HashToScalarHashesLengthPrefixedParts) {
  // The mask domain with one 32-byte part hashes 8 + 25 + 8 + 32 = 73 bytes.
  std::vector<std::uint8_t> part(32, 0x42);
  std::vector<std::uint8_t> input;
  auto push_len = [&](std::uint64_t n) {
    // Writes the length as eight bytes, lowest first: 25 becomes 19 00 00 00 00 00 00 00 in hex.
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  };
  push_len(domain::stealth_mask.size());
  input.insert(input.end(), domain::stealth_mask.begin(), domain::stealth_mask.end());
  push_len(part.size());
  input.insert(input.end(), part.begin(), part.end());
  ASSERT_EQ(input.size(), 73u);
  Digest64 d = sha512(input);
  EXPECT_EQ(hash_to_scalar_domain(domain::stealth_mask, {ByteView(part)}), Scalar::from_bytes_wide(d));
}

TEST(Hash, PartBoundariesSeparateScalars) {
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  ByteView all(bytes);
  Scalar one_part = hash_to_scalar_domain(domain::schnorr_nonce, {all});
  // Both splits join to the same four bytes; only the prefixes tell them apart, with lengths 1 and
  // 3 here against 3 and 1 in the next.
  Scalar split_a = hash_to_scalar_domain(domain::schnorr_nonce, {all.first(1), all.subspan(1)});
  Scalar split_b = hash_to_scalar_domain(domain::schnorr_nonce, {all.first(3), all.subspan(3)});
  // An empty part still counts, because its zero length adds eight bytes to the input.
  Scalar with_empty = hash_to_scalar_domain(domain::schnorr_nonce, {all, ByteView()});
  EXPECT_NE(one_part, split_a);
  EXPECT_NE(one_part, split_b);
  EXPECT_NE(split_a, split_b);
  EXPECT_NE(one_part, with_empty);
  EXPECT_NE(one_part, hash_to_scalar_domain(domain::schnorr_challenge, {all}));
}

TEST(Hash, KeyImageBaseHashesDomainAndPointWithoutPrefixes) {
  ASSERT_GE(sodium_init(), 0);
  Point p = Point::base_mul(Scalar::from_u64(9));
  Bytes32 enc = p.to_bytes();
  // Here the 20 domain bytes and the 32 point bytes are simply joined, 52 in all. Adding length
  // prefixes as in the scalar hash would give a different base for every point.
  std::vector<std::uint8_t> input(domain::lsag_hp.begin(), domain::lsag_hp.end());
  input.insert(input.end(), enc.begin(), enc.end());
  Digest64 d = sha512(input);
  Bytes32 want{};
  crypto_core_ristretto255_from_hash(want.data(), d.data());
  EXPECT_EQ(hash_to_point_lsag(p).to_bytes(), want);
  EXPECT_NE(hash_to_point_lsag(p), hash_to_point_lsag(Point::base()));
}

}  // namespace
}  // namespace corvane::crypto
