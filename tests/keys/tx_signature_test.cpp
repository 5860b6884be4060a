/*
 * Pins the byte layout of the signed message and the checks made on a signed transfer. make_signed
 * produces a valid body with its identifier, replay tag and signature; the tests alter one piece
 * and pass the whole to verify. The checks depend on their order: presence, version, nonce, key,
 * address, identifier, replay tag, then signature. An altered body is therefore reported through
 * the first check that notices it, not as a bad signature.
 */
#include "node/keys/tx_signature.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "node/keys/address.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/crypto/schnorr.hpp"

namespace corvane {
namespace {

using crypto::Point;
using crypto::Scalar;

// Keeps the body apart from the values derived from it, so a test can change one side and leave
// the other stale.
struct Signed {
  TxSigningBody body;
  std::uint8_t sig_version = 1;
  std::string tx_id, key_image, signature;
};

// The result is the same for a given secret except for the signature. The four point fields use
// the multiples 1 to 4 of the base point, so that they are valid and distinct, and a mix-up
// between them would alter the message.
Signed make_signed(std::uint64_t secret = 7) {
  Scalar x = Scalar::from_u64(secret);
  Signed s;
  s.body.sender_address = address_encode(Point::base_mul(x), false);
  s.body.receiver_address = address_encode(Point::base_mul(Scalar::from_u64(8)), false);
  s.body.amount_commitment = crypto::point_text(Point::base_mul(Scalar::from_u64(1)));
  s.body.change_commitment = crypto::point_text(Point::base_mul(Scalar::from_u64(2)));
  s.body.ephemeral_pubkey = crypto::point_text(Point::base_mul(Scalar::from_u64(3)));
  s.body.one_time_address = crypto::point_text(Point::base_mul(Scalar::from_u64(4)));
  s.body.amount = 25;
  s.body.fee = 1;
  s.body.nonce = 99;
  s.body.signed_at = 1700000000;
  // Signing also fills in body.sender_pubkey, which is not set above. The body must be complete
  // before this call, as a later change no longer matches tx_id.
  auto sig = sign_transparent_tx(s.body, x);
  s.tx_id = sig.tx_id;
  s.key_image = sig.replay_tag;
  s.signature = sig.signature;
  return s;
}

Result<void> verify(const Signed& s) {
  return verify_signed_body(s.body, s.sig_version, s.tx_id, s.key_image, s.signature);
}

std::string upper_text(std::string t) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// Texts of one and two letters and small distinct numbers make each field recognisable in the
// expected bytes. Every text is preceded by its length in eight bytes, so moving a letter from one
// field to the next cannot give the same message.
TEST(TxSignature, SigningMessageLayout) {
  TxSigningBody b;
  b.sender_address = "S";
  b.receiver_address = "RR";
  b.sender_pubkey = "P";
  // Two different bytes reveal the byte order: 0x0102 must come out as 02 01 followed by six
  // zeros.
  b.amount = 0x0102;
  b.fee = 3;
  b.nonce = 4;
  b.signed_at = -1;
  b.ring_members = {"m"};
  std::vector<std::uint8_t> want;
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) want.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto text = [&](std::string_view t) {
    u64(t.size());
    want.insert(want.end(), t.begin(), t.end());
  };
  text("Zephyrium/tx/v1");
  // The version is a single byte, unlike the other numbers, which take eight.
  want.push_back(1);
  text("S");
  text("RR");
  u64(0x0102);
  u64(3);
  u64(4);
  u64(~0ull);
  text("P");
  // The two commitments, the ephemeral key and the one-time address are empty here, yet each still
  // contributes its zero length.
  for (int i = 0; i < 4; ++i) text("");
  u64(1);
  text("m");
  EXPECT_EQ(tx_signing_message(b), want);
  std::string id = transparent_tx_id(b);
  // The identifier keeps the first 40 hex digits of the hash, that is 20 bytes, behind the two
  // letters, which gives 42 characters.
  EXPECT_EQ(id, "tx" + crypto::to_hex(crypto::sha256(want)).substr(0, 40));
  EXPECT_EQ(id.size(), 42u);
  // The replay tag joins its domain, the key text and the nonce without lengths. It depends on
  // nothing else, so two transfers with the same key and nonce share a tag even when their amounts
  // differ.
  std::vector<std::uint8_t> tag_in = {'Z', 'e', 'p', 'h', 'y', 'r', 'i', 'u', 'm', '/',
                                      'r', 'e', 'p', 'l', 'a', 'y', '/', 'v', '1', 'P'};
  for (int i = 0; i < 8; ++i) tag_in.push_back(i == 0 ? 4 : 0);
  EXPECT_EQ(replay_tag(b), crypto::to_hex(crypto::sha256(tag_in)));
}

TEST(TxSignature, SignedBodyVerifies) {
  Signed s = make_signed();
  EXPECT_TRUE(verify(s));
  EXPECT_EQ(s.body.sender_pubkey, crypto::point_text(Point::base_mul(Scalar::from_u64(7))));
  EXPECT_EQ(s.signature.size(), 128u);
  EXPECT_EQ(s.key_image.size(), 64u);
  // Signing the same content twice gives two signatures, both tied to one identifier.
  Signed again = make_signed();
  EXPECT_NE(again.signature, s.signature);
  EXPECT_EQ(again.tx_id, s.tx_id);  // the identifier covers the content only
}

TEST(TxSignature, EachCheckHasItsMessage) {
  using Mutate = std::function<void(Signed&)>;
  const std::string other_key = crypto::point_text(Point::base_mul(Scalar::from_u64(8)));
  // Each mutation starts from a valid transfer and does not recompute the identifier. Raising the
  // nonce thus reports the identifier, not the replay tag, although both are stale. The upper-case
  // key still names the same point and passes the address check, but its text is what was signed.
  // A signature of 126 digits is good hex and fails as invalid, while one of 127 is refused as not
  // hexadecimal.
  struct Case {
    const char* what;
    Mutate mutate;
    std::string message;
  } cases[] = {
      {"no signature", [](Signed& s) { s.signature.clear(); }, "transaction non signee"},
      {"no key", [](Signed& s) { s.body.sender_pubkey.clear(); }, "transaction non signee"},
      {"version", [](Signed& s) { s.sig_version = 2; }, "version de signature inconnue: 2"},
      {"nonce", [](Signed& s) { s.body.nonce = 0; }, "nonce nul"},
      {"key not hex", [](Signed& s) { s.body.sender_pubkey[0] = 'x'; }, "cle publique expediteur invalide"},
      {"key short", [](Signed& s) { s.body.sender_pubkey.resize(62); }, "cle publique expediteur invalide"},
      {"key not a point", [](Signed& s) { s.body.sender_pubkey = std::string(64, 'f'); },
       "cle publique expediteur invalide"},
      {"other key", [&](Signed& s) { s.body.sender_pubkey = other_key; },
       "la cle publique ne correspond pas a l'adresse expediteur"},
      {"amount", [](Signed& s) { s.body.amount += 1; }, "tx_id ne correspond pas au contenu signe"},
      {"fee", [](Signed& s) { s.body.fee += 1; }, "tx_id ne correspond pas au contenu signe"},
      {"nonce changed", [](Signed& s) { s.body.nonce += 1; }, "tx_id ne correspond pas au contenu signe"},
      {"signed_at", [](Signed& s) { s.body.signed_at += 1; }, "tx_id ne correspond pas au contenu signe"},
      {"receiver", [](Signed& s) { s.body.receiver_address += "x"; }, "tx_id ne correspond pas au contenu signe"},
      {"commitment", [](Signed& s) { s.body.change_commitment[5] ^= 1; },
       "tx_id ne correspond pas au contenu signe"},
      {"ephemeral", [](Signed& s) { s.body.ephemeral_pubkey.clear(); }, "tx_id ne correspond pas au contenu signe"},
      {"one-time", [](Signed& s) { s.body.one_time_address[0] ^= 1; }, "tx_id ne correspond pas au contenu signe"},
      {"upper-case key", [](Signed& s) { s.body.sender_pubkey = upper_text(s.body.sender_pubkey); },
       "tx_id ne correspond pas au contenu signe"},
      {"replay tag", [](Signed& s) { s.key_image[0] = s.key_image[0] == '0' ? '1' : '0'; },
       "tag anti-rejeu (key_image) invalide"},
      {"sig not hex", [](Signed& s) { s.signature[10] = 'z'; }, "signature non hexadecimale"},
      {"sig odd", [](Signed& s) { s.signature.pop_back(); }, "signature non hexadecimale"},
      {"sig other", [](Signed& s) { s.signature[127] = s.signature[127] == '0' ? '1' : '0'; }, "signature invalide"},
      {"sig short", [](Signed& s) { s.signature.resize(126); }, "signature invalide"},
  };
  for (const Case& c : cases) {
    // A fresh transfer for each case keeps one mutation from leaking into the next.
    Signed s = make_signed();
    c.mutate(s);
    auto r = verify(s);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.message) << c.what;
  }
}

// A key of 31 bytes is refused as such even when, padded with a zero byte, it would be the signer's.
TEST(TxSignature, AKeyShortOfItsLastZeroByteIsRefused) {
  // About one key in 256 ends in a zero byte, so the search is short. Cutting that byte leaves 62
  // digits which, padded with a zero byte, would name the right key; the refusal must come from
  // the length.
  std::uint64_t secret = 1;
  while (!crypto::point_text(Point::base_mul(Scalar::from_u64(secret))).ends_with("00")) ++secret;
  Signed s = make_signed(secret);
  ASSERT_TRUE(verify(s));
  s.body.sender_pubkey.resize(62);
  auto r = verify(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cle publique expediteur invalide");
}

TEST(TxSignature, UpperCaseKeyVerifiesWhenSignedThatWay) {
  Signed s = make_signed();
  s.body.sender_pubkey = upper_text(s.body.sender_pubkey);
  s.tx_id = transparent_tx_id(s.body);
  s.key_image = replay_tag(s.body);
  // Signs the message directly, because sign_transparent_tx fills in the key text itself and would
  // not sign the upper-case form. The identifier and the tag are recomputed first, as both hash
  // the key as text.
  auto sig = crypto::schnorr_sign(Scalar::from_u64(7), tx_signing_message(s.body));
  s.signature = crypto::to_hex(sig);
  EXPECT_TRUE(verify(s));
  // The same key in another letter case yields another identifier, since the text is never
  // normalised before hashing.
  EXPECT_NE(s.tx_id, make_signed().tx_id);
}

}  // namespace
}  // namespace corvane
