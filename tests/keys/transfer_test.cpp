/*
 * Checks how a signed transfer is built, committed to and hashed into a Merkle root.
 * TransferFixture builds transfers from small fixed keys through build_signed_transfer, and the
 * tests pass the result to verify_tx_signature or recompute its parts from the lower-level
 * functions. Expected leaves are written out byte by byte, so a change in field order or width
 * shows up as a different hash.
 */
#include "node/keys/transfer_builder.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <regex>

#include "node/keys/address.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/keys/tx_signature.hpp"

namespace corvane {
namespace {

using crypto::Point;
using crypto::Scalar;

// Small scalars make the keys reproducible. Each public key is derived from its private one here,
// as the builder checks the sender address against the spend key.
WalletKeys keys_of(std::uint64_t scan, std::uint64_t spend) {
  WalletKeys k;
  k.scan_private = Scalar::from_u64(scan);
  k.spend_private = Scalar::from_u64(spend);
  k.scan_public = Point::base_mul(k.scan_private);
  k.spend_public = Point::base_mul(k.spend_private);
  return k;
}

// The members depend on their order of declaration: sender is computed from keys, so keys must
// stay first. The receiver is a different key, 8 against the sender's 7, which lets a test swap
// the two addresses to get a sender that is not the wallet's.
struct TransferFixture {
  WalletKeys keys = keys_of(3, 7);
  std::string sender = address_encode(keys.spend_public, false);
  std::string receiver = address_encode(Point::base_mul(Scalar::from_u64(8)), false);
  Transaction build(std::uint64_t amount = 25, std::uint64_t fee = 1) const {
    return build_signed_transfer(keys, sender, receiver, amount, fee).value();
  }
};

// Two transfers with identical inputs must both verify and yet differ in nonce, commitments,
// one-time data and signature. The differing nonce is also what separates their identifiers, since
// the identifier covers the signed content.
TEST(TransferBuilder, BuiltTransferVerifiesAndIsFresh) {
  TransferFixture f;
  Transaction a = f.build();
  Transaction b = f.build();
  EXPECT_TRUE(verify_tx_signature(a));
  EXPECT_TRUE(verify_tx_signature(b));
  EXPECT_EQ(a.sender_address, f.sender);
  EXPECT_EQ(a.receiver_address, f.receiver);
  EXPECT_EQ(a.amount, 25u);
  EXPECT_EQ(a.fee, 1u);
  EXPECT_EQ(a.block_index, 0u);
  EXPECT_EQ(a.sig_version, 1);
  EXPECT_NE(a.nonce, 0u);
  EXPECT_TRUE(a.ring_members.empty() && a.ring_sig_c.empty() && a.ring_sig_r.empty());
  EXPECT_EQ(a.sender_pubkey, crypto::point_text(f.keys.spend_public));
  EXPECT_TRUE(std::regex_match(a.tx_id, std::regex("tx[0-9a-f]{40}")));
  // The key image is no ring-signature value here; it is the replay tag, which can be recomputed
  // from the public fields alone.
  EXPECT_EQ(a.key_image, replay_tag(signing_body_of(a)));
  for (const std::string* p : {&a.amount_commitment, &a.change_commitment, &a.ephemeral_pubkey, &a.one_time_address})
    EXPECT_TRUE(crypto::parse_public_point(*p)) << *p;
  // One clock reading: the text names the same second.
  std::time_t t = static_cast<std::time_t>(a.signed_at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  EXPECT_EQ(a.timestamp, buf);

  EXPECT_NE(a.tx_id, b.tx_id);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.amount_commitment, b.amount_commitment);
  EXPECT_NE(a.change_commitment, b.change_commitment);
  EXPECT_NE(a.ephemeral_pubkey, b.ephemeral_pubkey);
  EXPECT_NE(a.one_time_address, b.one_time_address);
  EXPECT_NE(a.signature, b.signature);
}

TEST(TransferBuilder, SenderMustBelongToTheKeys) {
  TransferFixture f;
  // The same spend key written as a testnet address is accepted, so the match is on the key and
  // not on the address text. The receiver's address is well formed but holds another key, and is
  // refused just like text that is no address.
  std::string test_sender = address_encode(f.keys.spend_public, true);
  auto t = build_signed_transfer(f.keys, test_sender, f.receiver, 5, 1);
  ASSERT_TRUE(t);
  EXPECT_TRUE(verify_tx_signature(*t));
  EXPECT_FALSE(build_signed_transfer(f.keys, f.receiver, f.sender, 5, 1));
  EXPECT_FALSE(build_signed_transfer(f.keys, "CV1-garbage", f.receiver, 5, 1));
}

TEST(TransferBuilder, Commitments) {
  // An amount above the total, 7 out of 5, has no change to commit to and is refused. With a total
  // of 9 and an amount of 4 the change is 5, and each part opens with its own returned blinding.
  EXPECT_FALSE(transparent_commitments(5, Scalar::one(), 7));
  auto c = transparent_commitments(9, Scalar::one(), 4);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->total, transparent_commit(9, Scalar::one()));
  EXPECT_EQ(c->amount, transparent_commit(4, c->amount_blinding));
  EXPECT_EQ(c->change, transparent_commit(5, c->change_blinding));
  // Ht = SHA-256("corvane_H_point_v1") mod l times G, not the confidential H.
  auto h = crypto::sha256(crypto::as_bytes("corvane_H_point_v1"));
  EXPECT_EQ(transparent_generator(), Point::base_mul(Scalar::from_bytes_mod_order(h)));
  EXPECT_NE(transparent_generator(), crypto::generator_h());
  // A zero blinding leaves only the value term, so 2 must give exactly twice the generator.
  EXPECT_EQ(transparent_commit(2, Scalar::zero()), transparent_generator() + transparent_generator());

  // A saturated total commits the change to 0.
  TransferFixture f;
  // Amount plus fee would overflow 64 bits: the maximum plus 1 stays at the maximum. Subtracting
  // the amount then leaves 0, and the transfer still verifies with its amount unchanged.
  Transaction t = f.build(std::numeric_limits<std::uint64_t>::max(), 1);
  EXPECT_TRUE(verify_tx_signature(t));
  EXPECT_EQ(t.amount, std::numeric_limits<std::uint64_t>::max());
  auto sat = transparent_commitments(std::numeric_limits<std::uint64_t>::max(), Scalar::one(),
                                     std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(sat);
  // With a value of 0 the generator term vanishes and the commitment is the blinding times the
  // base point.
  EXPECT_EQ(sat->change, Point::base_mul(sat->change_blinding));
}

TEST(TransferBuilder, OneTimeAddressFollowsTheSharedSecret) {
  WalletKeys k = keys_of(5, 6);
  OneTimeAddress o = random_one_time_address(k);
  // r·A = a·R, so the holder of a can recompute P.
  crypto::Bytes32 shared = (o.ephemeral * k.scan_private).to_bytes();
  // The shared point is hashed and reduced to a scalar s, and the address is s·G plus the spend
  // key. Recomputing it takes the scan private key and the published ephemeral point, not the
  // spend private key.
  Scalar s = Scalar::from_bytes_mod_order(crypto::sha256(shared));
  EXPECT_EQ(o.one_time, Point::base_mul(s) + k.spend_public);
}

TEST(TxSignatureRecord, RingFieldsTimestampAndUnsignedTransfers) {
  TransferFixture f;
  Transaction t = f.build();
  Transaction ring = t;
  // Any content in either ring signature field is refused before the other checks matter. Each
  // field gets its own copy, so that one refusal cannot hide the absence of the other.
  ring.ring_sig_c = {"00"};
  EXPECT_EQ(verify_tx_signature(ring).error(), "champs d'anneau non supportes en v1");
  Transaction ring_r = t;
  ring_r.ring_sig_r = {"00"};
  EXPECT_EQ(verify_tx_signature(ring_r).error(), "champs d'anneau non supportes en v1");
  // ring_members are signed: changing them changes the identifier first.
  Transaction members = t;
  members.ring_members = {"x"};
  EXPECT_EQ(verify_tx_signature(members).error(), "tx_id ne correspond pas au contenu signe");

  Transaction moved = t;
  // The text timestamp and the block index lie outside the signed content, so both can change
  // without spoiling the signature or the leaf.
  moved.timestamp = "2001-01-01 00:00:00 UTC";
  moved.block_index = 77;
  EXPECT_TRUE(verify_tx_signature(moved));
  EXPECT_EQ(transparent_merkle_leaf(moved), transparent_merkle_leaf(t));
  // The signed leaf does not hash the commitments themselves; they are bound only through tx_id,
  // which is left as it was here.
  moved.amount_commitment = t.change_commitment;
  EXPECT_EQ(transparent_merkle_leaf(moved), transparent_merkle_leaf(t));

  Transaction unsigned_tx;
  unsigned_tx.tx_id = "abc";
  unsigned_tx.sender_address = "S";
  unsigned_tx.receiver_address = "R";
  unsigned_tx.amount = 5;
  unsigned_tx.fee = 1;
  unsigned_tx.key_image = "K";
  // The public key and the nonce are set on purpose: without a signature neither enters the leaf,
  // and the expected bytes below contain neither.
  unsigned_tx.sender_pubkey = "ignored";
  unsigned_tx.nonce = 3;
  EXPECT_EQ(verify_tx_signature(unsigned_tx).error(), "transaction non signee");
  // Texts go in without a length or separator, while amount and fee take eight bytes each, low
  // byte first: 5 becomes 05 followed by seven zeros.
  std::vector<std::uint8_t> want = {'a', 'b', 'c', 'S', 'R', 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'K'};
  EXPECT_EQ(transparent_merkle_leaf(unsigned_tx), crypto::to_hex(crypto::sha256(want)));
}

// A signed transfer appends version, public key, nonce, signing time and signature to the unsigned
// layout. The addresses and the key image are left empty and add no bytes at all, so the amount
// follows the identifier directly.
TEST(TxSignatureRecord, SignedLeafCoversTheSignatureFields) {
  Transaction t;
  t.tx_id = "i";
  t.sig_version = 1;
  t.sender_pubkey = "P";
  t.nonce = 2;
  t.signed_at = -1;
  t.signature = "G";
  std::vector<std::uint8_t> want = {'i'};
  for (int i = 0; i < 16; ++i) want.push_back(0);  // amount, fee
  want.push_back(1);
  want.push_back('P');
  want.push_back(2);
  for (int i = 0; i < 7; ++i) want.push_back(0);
  // The signing time is signed and hashed in two's complement, so -1 gives eight bytes of ff.
  for (int i = 0; i < 8; ++i) want.push_back(0xff);
  want.push_back('G');
  EXPECT_EQ(transparent_merkle_leaf(t), crypto::to_hex(crypto::sha256(want)));
}

TEST(TxSignatureRecord, LegacyMerkleRoot) {
  EXPECT_EQ(legacy_merkle_root({}), std::string(64, '0'));
  std::vector<Transaction> txs(3);
  for (int i = 0; i < 3; ++i) txs[i].tx_id = "t" + std::to_string(i);
  auto leaf = [&](int i) { return crypto::from_hex_lower(transparent_merkle_leaf(txs[i])).value(); };
  // Parents hash the two 32-byte digests joined as raw bytes, left before right, not their hex
  // texts.
  auto pair = [](const std::vector<std::uint8_t>& l, const std::vector<std::uint8_t>& r) {
    std::vector<std::uint8_t> in = l;
    in.insert(in.end(), r.begin(), r.end());
    auto d = crypto::sha256(in);
    return std::vector<std::uint8_t>(d.begin(), d.end());
  };
  EXPECT_EQ(legacy_merkle_root({txs[0]}), transparent_merkle_leaf(txs[0]));
  EXPECT_EQ(legacy_merkle_root({txs[0], txs[1]}), crypto::to_hex(pair(leaf(0), leaf(1))));
  // With three leaves the last is paired with itself: the root is H(H(0,1), H(2,2)). A single leaf
  // is its own root and is not hashed again.
  EXPECT_EQ(legacy_merkle_root(txs), crypto::to_hex(pair(pair(leaf(0), leaf(1)), pair(leaf(2), leaf(2)))));
}

}  // namespace
}  // namespace corvane
