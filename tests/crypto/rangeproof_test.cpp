#include "node/crypto/rangeproof.hpp"
#include "node/privacy/conf_outputs.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <string>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/records/conf_tx.hpp"
#include "tests/support/golden.hpp"

namespace corvane::crypto {
namespace {

std::vector<Scalar> random_masks(std::size_t m) {
  std::vector<Scalar> out;
  for (std::size_t i = 0; i < m; ++i) out.push_back(random_scalar());
  return out;
}

RangeProofOutput prove_or_die(std::vector<std::uint64_t> amounts) {
  auto masks = random_masks(amounts.size());
  auto r = range_proof_prove(amounts, masks);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : RangeProofOutput{};
}

TEST(RangeProof, EveryPartyCountProvesAndVerifies) {
  struct Case {
    std::vector<std::uint64_t> amounts;
    std::size_t size;
  };
  const std::uint64_t top = UINT64_MAX;
  const std::vector<Case> cases = {
      {{0}, 672},
      {{top}, 672},
      {{0, top}, 736},
      {{5, top, 0, 1ULL << 63}, 800},
      {{1, 2, 3, 4, 5, 6, 7, top}, 864},
      {{0, top, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 928},
  };
  for (const Case& c : cases) {
    auto masks = random_masks(c.amounts.size());
    auto r = range_proof_prove(c.amounts, masks);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->proof.size(), c.size);
    ASSERT_EQ(r->commitments.size(), c.amounts.size());
    for (std::size_t i = 0; i < c.amounts.size(); ++i)
      EXPECT_EQ(r->commitments[i], commit(c.amounts[i], masks[i]));
    EXPECT_TRUE(range_proof_verify(r->proof, r->commitments)) << c.amounts.size();
  }
}

TEST(RangeProof, ProverRefusals) {
  const auto two = random_masks(2);
  for (std::size_t m : {0, 3, 5, 17}) {
    std::vector<std::uint64_t> amounts(m, 1);
    auto masks = random_masks(m);
    auto r = range_proof_prove(amounts, masks);
    ASSERT_FALSE(r) << m;
    EXPECT_EQ(r.error(), "nombre de sorties invalide pour la range proof");
  }
  std::vector<std::uint64_t> amounts = {1, 2};
  EXPECT_EQ(range_proof_prove(amounts, std::span(two).first(1)).error(),
            "range proof: wrong number of blinding factors");

  // 2^64 cannot be proved, even through the scalar form.
  Bytes32 b{};
  b[8] = 1;
  const Scalar too_big = *Scalar::from_canonical_bytes(b);
  const Scalar values[1] = {too_big};
  auto r = range_proof_prove_with(domain::rangeproof, values, std::span(two).first(1), [] { return random_scalar(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "range proof: value out of range");
}

TEST(RangeProof, TamperedProofsAndClaimsAreRefused) {
  const RangeProofOutput p = prove_or_die({42, 7});
  const auto& proof = p.proof;
  ASSERT_TRUE(range_proof_verify(proof, p.commitments));

  // A flipped bit in every 32-byte element (points, scalars, L/R, a, b), at a
  // position that moves through the element.
  for (std::size_t e = 0; e < proof.size() / 32; ++e) {
    auto bad = proof;
    bad[32 * e + (e * 7) % 32] ^= static_cast<std::uint8_t>(1u << (e % 8));
    EXPECT_FALSE(range_proof_verify(bad, p.commitments)) << "element " << e;
  }

  const std::vector<Point> swapped = {p.commitments[1], p.commitments[0]};
  EXPECT_FALSE(range_proof_verify(proof, swapped));
  const std::vector<Point> other = {p.commitments[0], p.commitments[0] + generator_h()};
  EXPECT_FALSE(range_proof_verify(proof, other));
  EXPECT_FALSE(range_proof_verify_with("Zephyrium/rangeproof/v2", proof, p.commitments));
  EXPECT_TRUE(range_proof_verify_with(domain::rangeproof, proof, p.commitments));

  // Commitment counts: 3 is never accepted; 1 does not match this proof.
  const std::vector<Point> three = {p.commitments[0], p.commitments[1], p.commitments[1]};
  EXPECT_FALSE(range_proof_verify(proof, three));
  EXPECT_FALSE(range_proof_verify(proof, std::span(p.commitments).first(1)));

  // Lengths: one element short or long, a ragged tail, the bare header, and the
  // largest tail the layout allows but with the wrong number of rounds.
  auto shorter = proof;
  shorter.resize(proof.size() - 32);
  auto longer = proof;
  longer.insert(longer.end(), 32, 0);
  auto ragged = proof;
  ragged.push_back(0);
  std::vector<std::uint8_t> header_only(proof.begin(), proof.begin() + 224);
  std::vector<std::uint8_t> padded(224 + 64 * 32, 0);
  // Bytes slipped in before the final two scalars leave every element readable where the
  // layout puts it: the same proof under other bytes.
  auto element_inside = proof;
  element_inside.insert(element_inside.end() - 64, 32, 0);
  auto bytes_inside = proof;
  bytes_inside.insert(bytes_inside.end() - 64, 5, 0);
  auto round_inside = proof;  // one L, R pair more than the rounds of two parties
  round_inside.insert(round_inside.end() - 64, proof.begin() + 224, proof.begin() + 288);
  for (const auto* bad : {&shorter, &longer, &ragged, &header_only, &padded, &element_inside, &bytes_inside, &round_inside})
    EXPECT_FALSE(range_proof_verify(*bad, p.commitments)) << bad->size();
}

TEST(RangeProof, NonCanonicalScalarsAreRefused) {
  const RangeProofOutput p = prove_or_die({9});
  // Adding l to a scalar keeps its value mod l but not its encoding; each of
  // t_x, t_x_blinding, e_blinding, a and b is tried where the sum fits 253 bits.
  static const Bytes32 l = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  const std::size_t n = p.proof.size();
  int tried = 0;
  for (std::size_t offset : {std::size_t{128}, std::size_t{160}, std::size_t{192}, n - 64, n - 32}) {
    auto bad = p.proof;
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      const unsigned v = bad[offset + i] + l[i] + carry;
      bad[offset + i] = static_cast<std::uint8_t>(v);
      carry = v >> 8;
    }
    if (carry != 0) continue;
    ++tried;
    EXPECT_FALSE(range_proof_verify(bad, p.commitments)) << offset;
  }
  EXPECT_GT(tried, 0);
}

TEST(RangeProof, FrozenProofStaysByteIdentical) {
  // Fixed amounts, masks and nonce stream: this proof is part of the protocol.
  std::uint64_t counter = 0;
  auto nonce = [&counter] {
    Sha512 h;
    h.update("Zephyrium/rangeproof/v1/test-nonce");
    h.update_u64_le(counter++);
    const Digest64 d = h.finish();
    return Scalar::from_bytes_wide(d);
  };
  const Scalar values[2] = {Scalar::from_u64(0), Scalar::from_u64(UINT64_MAX)};
  const Scalar masks[2] = {Scalar::from_u64(1234567), Scalar::from_u64(7654321)};
  auto r = range_proof_prove_with(domain::rangeproof, values, masks, nonce);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counter, 2u + 2u * 128u + 2u);
  ASSERT_TRUE(range_proof_verify(r->proof, r->commitments));

  std::ifstream in(golden_texts::path("rangeproof_frozen_m2.hex"));
  std::string want;
  std::getline(in, want);
  EXPECT_EQ(to_hex(r->proof), want);
}

TEST(RangeProof, BatchNamesExactlyTheFailingProofs) {
  // A few distinct proofs repeated: every claim gets its own random weights.
  std::vector<RangeProofOutput> base;
  for (std::uint64_t k = 0; k < 3; ++k) base.push_back(prove_or_die({k, UINT64_MAX - k}));
  base.push_back(prove_or_die({77}));
  std::vector<RangeProofClaim> claims;
  for (std::size_t i = 0; i < 64; ++i) claims.push_back({base[i % 4].proof, base[i % 4].commitments});
  EXPECT_TRUE(range_proof_verify_batch(claims).empty());

  // One proof that parses and decodes but is false, among 64.
  auto bad_proof = base[1].proof;
  bad_proof[130] ^= 0x01;  // inside t_x
  auto bad_claims = claims;
  bad_claims[37] = {bad_proof, base[1].commitments};
  EXPECT_EQ(range_proof_verify_batch(bad_claims), std::vector<std::size_t>{37});

  // Claims refused before the sum (3 commitments, unparsable bytes) are named
  // too, beside a false one; the good ones stay good.
  const std::vector<Point> three = {base[0].commitments[0], base[0].commitments[1], base[0].commitments[1]};
  const std::vector<std::uint8_t> junk(100, 1);
  std::vector<RangeProofClaim> mixed(claims.begin(), claims.begin() + 8);
  mixed[2] = {base[0].proof, three};
  mixed[5] = {junk, base[0].commitments};
  mixed[6] = {base[0].proof, base[1].commitments};
  EXPECT_EQ(range_proof_verify_batch(mixed), (std::vector<std::size_t>{2, 5, 6}));
  EXPECT_TRUE(range_proof_verify_batch({}).empty());

  // The first claim is judged like the others.
  auto first_bad = claims;
  first_bad[0] = {bad_proof, base[1].commitments};
  EXPECT_EQ(range_proof_verify_batch(first_bad), std::vector<std::size_t>{0});

  // Two false proofs whose errors cancel when summed with equal weights: the final scalar a
  // moved up in one and down in the other (it is not in the transcript). Each claim needs a
  // weight of its own.
  auto moved = [&](const Scalar& by) {
    auto q = base[3].proof;
    const std::size_t at = q.size() - 64;
    auto a = Scalar::from_canonical_bytes(std::span<const std::uint8_t, 32>(q.data() + at, 32));
    EXPECT_TRUE(a);
    const Bytes32 b = (*a + by).to_bytes();
    std::copy(b.begin(), b.end(), q.begin() + static_cast<std::ptrdiff_t>(at));
    return q;
  };
  const auto up = moved(Scalar::one()), down = moved(-Scalar::one());
  const std::vector<RangeProofClaim> cancelling = {{up, base[3].commitments}, {down, base[3].commitments}};
  EXPECT_EQ(range_proof_verify_batch(cancelling), (std::vector<std::size_t>{0, 1}));
}

// Proofs whose every transcript step is consistent but whose statement is false: a value of
// 2^64 or more, or T1, T2, t_x or its blinding off by a step. The inner-product argument holds
// for the value-binding ones, so only the polynomial check refuses them, alone or in a batch.
TEST(RangeProof, ConsistentProofsOfFalseStatementsAreRefused) {
  using rangeproof_testing::ProverFaults;
  Bytes32 b{};
  b[8] = 1;
  const Scalar two_64 = *Scalar::from_canonical_bytes(b);
  struct Case {
    const char* name;
    ProverFaults faults;
    std::vector<Scalar> values;
  };
  const std::vector<Case> cases = {
      {"value 2^64", {.out_of_range_values = true}, {two_64}},
      {"value 2^64 + 5 beside 7", {.out_of_range_values = true}, {Scalar::from_u64(7), two_64 + Scalar::from_u64(5)}},
      {"value l - 1", {.out_of_range_values = true}, {Scalar::zero() - Scalar::one()}},
      {"T1", {.shift_t1 = true}, {Scalar::from_u64(3)}},
      {"T2", {.shift_t2 = true}, {Scalar::from_u64(3), Scalar::from_u64(4)}},
      {"t_x", {.shift_t_x = true}, {Scalar::from_u64(3)}},
      {"t_x blinding", {.shift_t_x_blinding = true}, {Scalar::from_u64(3), Scalar::from_u64(4)}},
  };
  std::vector<RangeProofOutput> good;
  for (std::uint64_t k = 0; k < 4; ++k) good.push_back(prove_or_die({k, 1000 + k}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto masks = random_masks(c.values.size());
    rangeproof_testing::set_prover_faults(&c.faults);
    auto forged = range_proof_prove_with(domain::rangeproof, c.values, masks, [] { return random_scalar(); });
    rangeproof_testing::set_prover_faults(nullptr);
    ASSERT_TRUE(forged) << forged.error();
    EXPECT_FALSE(range_proof_verify(forged->proof, forged->commitments));
    std::vector<RangeProofClaim> claims;
    for (std::size_t i = 0; i < 8; ++i) claims.push_back({good[i % 4].proof, good[i % 4].commitments});
    claims.insert(claims.begin() + 3, RangeProofClaim{forged->proof, forged->commitments});
    EXPECT_EQ(range_proof_verify_batch(claims), std::vector<std::size_t>{3});
  }
  // The same prover without faults makes proofs that hold: the refusals above are the statements'.
  const std::vector<Scalar> values = {Scalar::from_u64(3), Scalar::from_u64(4)};
  auto honest = range_proof_prove_with(domain::rangeproof, values, random_masks(2), [] { return random_scalar(); });
  ASSERT_TRUE(honest);
  EXPECT_TRUE(range_proof_verify(honest->proof, honest->commitments));
}

TEST(RangeProof, DecompressCommitments) {
  const Point c = commit(5, random_scalar());
  const std::vector<Bytes32> good = {c.to_bytes(), Point::identity().to_bytes()};
  auto pts = decompress_commitments(good);
  ASSERT_TRUE(pts);
  EXPECT_EQ((*pts)[0], c);
  EXPECT_TRUE((*pts)[1].is_identity());
  Bytes32 bad{};
  bad[0] = 1;  // odd field element: never a canonical encoding
  const std::vector<Bytes32> refused = {c.to_bytes(), bad};
  auto r = decompress_commitments(refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "engagement invalide");
}

}  // namespace
}  // namespace corvane::crypto

namespace corvane::crypto {
namespace {

TEST(ConfOutputs, StructuralChecksInOrder) {
  auto key = [] { return point_text(Point::base_mul(random_scalar())); };
  auto output = [&] { return ConfOutput{key(), point_text(commit(3, random_scalar())), "0011223344556677"}; };
  const std::string zeros(64, '0');

  // The walk stops at the first refusal; an identity commitment is allowed.
  struct Case {
    std::string name;
    std::function<void(std::vector<ConfOutput>&)> edit;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"plain", [](auto&) {}, ""},
      {"identity commitment", [&](auto& o) { o[1].commitment = zeros; }, ""},
      {"uppercase amount", [](auto& o) { o[1].enc_amount = "AABBCCDDEEFF0011"; }, ""},
      {"identity key", [&](auto& o) { o[1].key = zeros; }, "cle de sortie invalide"},
      {"uppercase key", [](auto& o) { for (auto& c : o[0].key) c = static_cast<char>(std::toupper(c)); },
       "cle de sortie invalide"},
      {"duplicate key", [](auto& o) { o[1].key = o[0].key; }, "cle de sortie dupliquee"},
      {"bad commitment", [](auto& o) { o[0].commitment = std::string(63, 'a'); }, "engagement de sortie invalide"},
      {"15 digits", [](auto& o) { o[1].enc_amount = "001122334455667"; }, "montant chiffre invalide"},
      {"18 digits", [](auto& o) { o[1].enc_amount = "001122334455667788"; }, "montant chiffre invalide"},
      {"not hex", [](auto& o) { o[1].enc_amount = "00112233445566zz"; }, "montant chiffre invalide"},
      {"key before commitment", [&](auto& o) { o[0].commitment = "x"; o[0].key = zeros; }, "cle de sortie invalide"},
  };
  for (const Case& c : cases) {
    std::vector<ConfOutput> outs = {output(), output()};
    c.edit(outs);
    auto r = check_conf_outputs(outs);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      ASSERT_EQ(r->size(), 2u);
      EXPECT_EQ(point_text((*r)[1]), outs[1].commitment) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }

  for (std::size_t n : {0, 3, 17}) {
    std::vector<ConfOutput> outs;
    for (std::size_t i = 0; i < n; ++i) outs.push_back(output());
    auto r = check_conf_outputs(outs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "nombre de sorties invalide (" + std::to_string(n) + ") : puissance de 2 <= 16");
  }
}

}  // namespace
}  // namespace corvane::crypto
