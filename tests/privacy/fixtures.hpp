// Test support: wallets, output-index records made by an independent derivation
// of the stealth formulas, and a full cryptographic check of a transfer against
// an output index (proof, every ring, balance of commitments).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/crypto/group.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/crypto/rangeproof.hpp"
#include "node/privacy/conf_outputs.hpp"
#include "node/keys/keys.hpp"
#include "node/privacy/clsag.hpp"
#include "node/privacy/mlsag.hpp"
#include "node/privacy/scan.hpp"
#include "node/privacy/txid.hpp"
#include "node/keys/stealth_address.hpp"

namespace corvane::testing {

// The scan and spend pairs are drawn separately, and each public key is its private scalar times
// the base point. Tests keep the private halves so that they can recognise and spend what they pay
// to this wallet.
inline WalletKeys random_wallet() {
  WalletKeys k;
  k.scan_private = crypto::random_scalar();
  k.scan_public = crypto::Point::base_mul(k.scan_private);
  k.spend_private = crypto::random_scalar();
  k.spend_public = crypto::Point::base_mul(k.spend_private);
  return k;
}

inline StealthAddress address_of(const WalletKeys& k) { return StealthAddress{k.scan_public, k.spend_public, false}; }

// Least significant byte first, whatever the byte order of the machine: 258 (0x0102) gives 02 01
// and then six zero bytes.
inline std::array<std::uint8_t, 8> le64(std::uint64_t v) {
  std::array<std::uint8_t, 8> b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// An ordinary output record paying amount to `to`, written straight from the formulas.
inline OutputRecord paying_record(const StealthAddress& to, std::uint64_t amount, std::uint32_t index,
                                  std::uint64_t height) {
  using crypto::Point;
  using crypto::Scalar;
  // A fresh r for each record gives two payments to the same address different output keys, even
  // at the same index and amount.
  Scalar r = crypto::random_scalar();
  // The receiver reaches the same point as scan_private times tx_pubkey, since both products are r
  // * scan_private * G.
  crypto::Bytes32 shared = (to.scan_public * r).to_bytes();
  auto idx = le64(index);
  // The 32-bit index is widened and hashed as eight bytes. Hashing four would give another scalar,
  // and with it another key, mask and pad.
  Scalar hs = crypto::hash_to_scalar_domain(crypto::domain::stealth_derive, {shared, idx});
  crypto::Bytes32 hs_bytes = hs.to_bytes();
  Scalar mask = crypto::hash_to_scalar_domain(crypto::domain::stealth_mask, {hs_bytes});
  crypto::Sha512 pad;
  pad.update(crypto::domain::stealth_amount).update(hs_bytes);
  auto d = pad.finish();
  std::array<std::uint8_t, 8> enc{};
  // Only the first 8 bytes of the 64-byte pad are used, one per amount byte. The same XOR applied
  // again gives the amount back.
  for (int i = 0; i < 8; ++i) enc[i] = static_cast<std::uint8_t>((amount >> (8 * i)) ^ d[i]);
  OutputRecord rec;
  // The private key of this output is hs + spend_private, so the scan key alone finds the output
  // but cannot spend it.
  rec.key = crypto::point_text(Point::base_mul(hs) + to.spend_public);
  rec.commitment = crypto::point_text(crypto::commit(amount, mask));
  rec.tx_pubkey = crypto::point_text(Point::base_mul(r));
  rec.index = index;
  rec.enc_amount = crypto::to_hex(enc);
  rec.height = height;
  rec.coinbase = false;
  return rec;
}

// Key and tx_pubkey come from the node's own derivation here. The amount is stored in the clear
// and the commitment is amount * H with no mask term, so enc_amount is left unset.
inline OutputRecord coinbase_record(const StealthAddress& to, std::uint64_t amount, std::uint64_t height) {
  CoinbaseOutput c = derive_coinbase_output(to, amount);
  OutputRecord rec;
  rec.key = c.key;
  rec.tx_pubkey = c.tx_pubkey;
  rec.commitment = crypto::point_text(crypto::generator_h() * crypto::Scalar::from_u64(amount));
  rec.index = 0;
  rec.amount = amount;
  rec.height = height;
  rec.coinbase = true;
  return rec;
}

// Someone else's output: a valid point key and commitment nobody here owns.
inline OutputRecord foreign_record(std::uint64_t height) {
  // The wallet is a temporary, so its private keys are gone once the record is built.
  return paying_record(address_of(random_wallet()), 7, 0, height);
}

// Everything a node checks cryptographically for one transfer; "" when it holds.
inline std::string check_transfer(const TransferTx& tx, const std::vector<OutputRecord>& index, std::uint64_t height) {
  using crypto::Point;
  if (!crypto::parse_public_point(tx.tx_pubkey)) return "tx_pubkey";
  auto checked = check_conf_outputs(tx.outputs);
  if (!checked) return checked.error();
  const std::vector<Point>& out_commitments = *checked;
  const crypto::Digest32 message = transfer_signing_hash(tx);
  std::vector<Point> pseudo;
  for (std::size_t k = 0; k < tx.inputs.size(); ++k) {
    const ConfInput& in = tx.inputs[k];
    auto image = crypto::parse_public_point(in.key_image);
    if (!image) return "key image";
    auto pc = crypto::parse_commitment_point(in.pseudo_commitment);
    if (!pc) return "pseudo commitment";
    // Positions must rise strictly: {3, 3} and {5, 4} both fail, which also rules out a member
    // listed twice. Starting at 1 keeps an empty ring from reading in.ring[0].
    for (std::size_t i = 1; i < in.ring.size(); ++i)
      if (in.ring[i] <= in.ring[i - 1]) return "ring order";
    std::vector<Point> keys, offsets;
    for (std::uint64_t pos : in.ring) {
      if (pos >= index.size()) return "ring member";
      auto p = crypto::parse_public_point(index[pos].key);
      auto c = crypto::parse_commitment_point(index[pos].commitment);
      if (!p || !c) return "ring member";
      keys.push_back(*p);
      // For the real member the amounts cancel if the pseudo commitment hides the same amount.
      // What remains is the difference of the masks times G, the secret a signer passes as z.
      offsets.push_back(*c - *pc);
    }
    // From height 80 an input must carry a CLSAG and an empty sig. At 79 and below it must carry
    // no CLSAG and a valid MLSAG. The presence test comes first because *in.clsag is read right
    // after it.
    bool ok = height >= 80 ? (in.clsag && in.sig.empty() && clsag_verify(message, keys, offsets, *image, *in.clsag))
                           : (!in.clsag && mlsag_verify(message, keys, offsets, *image, in.sig));
    if (!ok) return "ring signature " + std::to_string(k);
    pseudo.push_back(*pc);
  }
  Point fee_h = crypto::generator_h() * crypto::Scalar::from_u64(tx.fee);
  // Masks and amounts must both cancel: an input of 10 covers outputs of 7 and 2 with a fee of 1.
  // The fee is public, so it enters as fee * H without a mask.
  if (!(crypto::sum_points(pseudo) == crypto::sum_points(out_commitments) + fee_h)) return "balance";
  // The proof last: it is the dearest check.
  auto proof = crypto::from_hex_any_case(tx.range_proof);
  // Balance holds only modulo the group order, so the range proof is what keeps a huge wrapped
  // amount from passing as a negative one.
  if (!proof || !crypto::range_proof_verify(*proof, out_commitments)) return "range proof";
  return "";
}

}  // namespace corvane::testing
