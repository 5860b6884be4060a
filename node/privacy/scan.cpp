/*
 * Builds stealth outputs and finds them again in the chain state. The sender multiplies a random r
 * by the recipient's scan key, the recipient its scan secret by the published r·G; both reach the
 * same point, which is hashed with the output index into hs. The one-time key, the mask and the
 * pad over the amount all derive from hs, so both sides must hash identical bytes. Matching
 * outputs become candidates with a key image, and their spent state and maturity decide how the
 * balance counts them.
 */
#include "node/privacy/scan.hpp"

#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include <sodium.h>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/crypto/rangeproof.hpp"
#include "node/keys/address.hpp"
#include "node/privacy/ring_common.hpp"

namespace corvane {

using crypto::Bytes32;
using crypto::Point;
using crypto::Scalar;

namespace {

// Fixes the byte order of the hashed index and of the encrypted amount; read_u64_le is its
// inverse, and the two must stay in step.
std::array<std::uint8_t, 8> u64_le(std::uint64_t v) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

std::uint64_t read_u64_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The index separates outputs of one transaction that go to the same address: the shared point is
// the same, but hs and the one-time key differ.
Scalar derive_scalar(const Bytes32& shared, std::uint64_t index) {
  auto idx = u64_le(index);
  return crypto::hash_to_scalar_domain(crypto::domain::stealth_derive, {crypto::ByteView(shared), crypto::ByteView(idx)});
}

// The mask has its own domain tag, so it is unrelated to the amount pad drawn from the same hs.
Scalar mask_scalar(const Scalar& hs) {
  Bytes32 enc = hs.to_bytes();
  Scalar m = crypto::hash_to_scalar_domain(crypto::domain::stealth_mask, {crypto::ByteView(enc)});
  sodium_memzero(enc.data(), enc.size());
  return m;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s = a + b;
  // A wrapped sum is smaller than its operands: the maximum plus 1 wraps to 0 and is returned as
  // the maximum.
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// hs·G for the scan, from a table of d·2^(6k)·G (|d| ≤ 32, 43 windows): 43
// additions and no doublings. Variable time: hs is a per-output hash that the
// sender knows anyway; the scan key itself only meets the constant-time a·R.
class ScanBaseTable {
 public:
  static constexpr int kWindow = 6;
  static constexpr int kWindows = 43;  // 258 bits
  static constexpr int kHalf = 1 << (kWindow - 1);

  ScanBaseTable() : table_(static_cast<std::size_t>(kWindows) * kHalf) {
    Point base = Point::base();
    for (int k = 0; k < kWindows; ++k) {
      Point acc = base;
      for (int d = 0; d < kHalf; ++d) {
        // Entry d holds d + 1 times the window's base, hence the v - 1 in mul; a zero digit needs
        // no entry. The six doublings that follow multiply the base by 64 for the next window.
        table_[static_cast<std::size_t>(k) * kHalf + d] = acc;
        acc += base;
      }
      for (int i = 0; i < kWindow; ++i) decaf_255_point_double(base.raw(), base.raw());
    }
  }

  Point mul(const Scalar& s) const {
    const Bytes32 b = s.to_bytes();
    Point acc;
    int carry = 0;
    for (int k = 0; k < kWindows; ++k) {
      const int bit = k * kWindow;
      int v = carry;
      for (int i = 0; i < kWindow; ++i) {
        const int pos = bit + i;
        // The last window spans bits 252 to 257, beyond the 32-byte encoding; positions from 256
        // up count as 0.
        if (pos < 256) v += ((b[pos / 8] >> (pos % 8)) & 1) << i;
      }
      // A digit above 32 borrows 64 from the next window, which keeps digits within -31..32 and
      // halves the table. For the scalar 40, window 0 gives 40 - 64 = -24 and carries 1, window 1
      // gives 1, and 64 - 24 = 40.
      carry = v > kHalf ? 1 : 0;
      v -= carry << kWindow;
      if (v > 0) {
        decaf_255_point_add(acc.raw(), acc.raw(), table_[static_cast<std::size_t>(k) * kHalf + (v - 1)].raw());
      } else if (v < 0) {
        decaf_255_point_sub(acc.raw(), acc.raw(), table_[static_cast<std::size_t>(k) * kHalf + (-v - 1)].raw());
      }
    }
    return acc;
  }

 private:
  std::vector<Point> table_;
};

// Built on the first call, 43·32 = 1376 points, then shared; initialization of a local static is
// thread-safe in C++.
const ScanBaseTable& scan_base_table() {
  static const ScanBaseTable table;
  return table;
}

// a·R from R's encoding, constant time in a; nothing when R is not a valid
// non-identity point.
std::optional<Bytes32> shared_secret(const Bytes32& scan_private_bytes, const Bytes32& tx_pubkey) {
  Bytes32 out{};
  if (crypto_scalarmult_ristretto255(out.data(), scan_private_bytes.data(), tx_pubkey.data()) != 0) {
    return std::nullopt;
  }
  return out;
}

// The outputs of one transaction share its tx_pubkey and follow each other in the
// index, so the scan keeps the last shared secret instead of multiplying again.
struct SharedSecretCache {
  std::string tx_pubkey;
  // Empty when tx_pubkey gave no usable point.
  std::optional<Bytes32> shared;
  ~SharedSecretCache() {
    if (shared) sodium_memzero(shared->data(), shared->size());
  }
};

// Tests one output against a scan secret and spend key, returning nothing at the first mismatch.
// The cache belongs to one scan secret: it is looked up by tx_pubkey alone, so passing it with
// another secret would return the wrong shared point.
std::optional<OwnedOutput> check_with_bytes(const Bytes32& a_bytes, const Point& spend_public, std::uint64_t position,
                                            const OutputRecord& record, SharedSecretCache& cache) {
  auto p_bytes = crypto::bytes32_from_hex(record.key);
  if (!p_bytes) return std::nullopt;
  // Failures are remembered too: shared stays empty, and later outputs with the same tx_pubkey
  // stop just below without another multiplication. An empty tx_pubkey never counts as cached,
  // because a new cache looks the same.
  if (cache.tx_pubkey.empty() || cache.tx_pubkey != record.tx_pubkey) {
    if (cache.shared) sodium_memzero(cache.shared->data(), cache.shared->size());
    cache.shared.reset();
    cache.tx_pubkey = record.tx_pubkey;
    auto r_bytes = crypto::bytes32_from_hex(record.tx_pubkey);
    // A zero tx_pubkey is the identity, refused like any invalid encoding.
    if (r_bytes) cache.shared = shared_secret(a_bytes, *r_bytes);
  }
  if (!cache.shared) return std::nullopt;
  Scalar hs = derive_scalar(*cache.shared, record.index);
  Point expected = scan_base_table().mul(hs) + spend_public;
  // Comparing encodings spares decoding the record's key, which matters since most outputs scanned
  // belong to others.
  if (expected.is_identity() || expected.to_bytes() != *p_bytes) return std::nullopt;

  auto c = crypto::parse_commitment_point(record.commitment);
  if (!c) return std::nullopt;
  OwnedOutput out;
  out.position = position;
  out.hs = hs;
  out.height = record.height;
  out.coinbase = record.coinbase;
  // A coinbase amount is public and its commitment has mask zero; for other outputs both values
  // are recovered from hs.
  if (record.coinbase) {
    if (!record.amount) return std::nullopt;
    out.amount = *record.amount;
    out.mask = Scalar::zero();
  } else {
    auto raw = crypto::from_hex_any_case(record.enc_amount);
    if (!raw || raw->size() != 8) return std::nullopt;
    out.amount = read_u64_le(raw->data()) ^ stealth_amount_key(hs);
    out.mask = mask_scalar(hs);
  }
  // The amount counts only if it opens the recorded commitment, so a sender who encrypts a false
  // amount produces no owned output.
  if (!(crypto::commit(out.amount, out.mask) == *c)) return std::nullopt;
  return out;
}

}  // namespace

// The pad is XORed onto the amount, so the same call encrypts and decrypts: amount 5 with pad 12
// is stored as 9, and 9 XOR 12 is 5 again.
std::uint64_t stealth_amount_key(const Scalar& hs) {
  Bytes32 enc = hs.to_bytes();
  crypto::Sha512 h;
  h.update(crypto::domain::stealth_amount).update(enc);
  crypto::Digest64 d = h.finish();
  std::uint64_t pad = read_u64_le(d.data());
  sodium_memzero(enc.data(), enc.size());
  sodium_memzero(d.data(), d.size());
  return pad;
}

// One r serves all recipients, so the set needs a single tx_pubkey. Each output's position here is
// hashed into hs and must equal the index later recorded for it, or its owner will not recognise
// it.
Result<StealthOutputSet> derive_stealth_outputs(std::span<const StealthRecipient> recipients) {
  Scalar r = crypto::random_scalar();
  StealthOutputSet set;
  set.tx_pubkey = crypto::point_text(Point::base_mul(r));
  std::vector<std::uint64_t> amounts;
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    const StealthRecipient& rc = recipients[i];
    Bytes32 shared = (rc.address.scan_public * r).to_bytes();
    Scalar hs = derive_scalar(shared, i);
    sodium_memzero(shared.data(), shared.size());
    Scalar mask = mask_scalar(hs);
    ConfOutput out;
    out.key = crypto::point_text(Point::base_mul(hs) + rc.address.spend_public);
    out.commitment = crypto::point_text(crypto::commit(rc.amount, mask));
    out.enc_amount = crypto::to_hex(u64_le(rc.amount ^ stealth_amount_key(hs)));
    ring::wipe(hs);
    set.outputs.push_back(std::move(out));
    set.masks.push_back(mask);
    amounts.push_back(rc.amount);
  }
  ring::wipe(r);
  auto proof = crypto::range_proof_prove(amounts, set.masks);
  if (!proof) {
    // Without a proof the set is useless, so its masks are wiped; on success they are returned to
    // the caller, as they open the commitments.
    for (Scalar& m : set.masks) ring::wipe(m);
    return fail(proof.error());
  }
  set.range_proof = crypto::to_hex(proof->proof);
  return set;
}

// Uses index 0 and neither mask nor pad, since the amount stays in clear. The record must
// therefore carry index 0 and the coinbase flag to be found by a scan.
CoinbaseOutput derive_coinbase_output(const StealthAddress& address, std::uint64_t amount) {
  Scalar r = crypto::random_scalar();
  Bytes32 shared = (address.scan_public * r).to_bytes();
  Scalar hs = derive_scalar(shared, 0);
  CoinbaseOutput out;
  out.tx_pubkey = crypto::point_text(Point::base_mul(r));
  out.key = crypto::point_text(Point::base_mul(hs) + address.spend_public);
  out.amount = amount;
  sodium_memzero(shared.data(), shared.size());
  ring::wipe(r);
  ring::wipe(hs);
  return out;
}

std::optional<OwnedOutput> stealth_check_output(const Scalar& scan_private, const Point& spend_public,
                                                std::uint64_t position, const OutputRecord& record) {
  Bytes32 a = scan_private.to_bytes();
  SharedSecretCache cache;
  auto out = check_with_bytes(a, spend_public, position, record, cache);
  sodium_memzero(a.data(), a.size());
  return out;
}

// Finds an address's outputs from its scan secret and text form alone. It works backwards:
// subtracting hs·G from an output's key gives the spend key it was made for, whose encoded address
// must equal owner.
std::vector<OwnedOutput> scan_outputs_of_address(const Scalar& scan_private, const std::string& owner,
                                                 const ChainState& state) {
  // The prefix picks the network used for re-encoding; with the wrong one no address would match.
  const bool testnet = owner.starts_with("CVT-");
  Bytes32 a = scan_private.to_bytes();
  std::vector<OwnedOutput> found;
  SharedSecretCache cache;
  SharedSecretCache check_cache;
  for (std::size_t pos = 0; pos < state.outputs.size(); ++pos) {
    const OutputRecord& record = state.outputs[pos];
    auto p_bytes = crypto::bytes32_from_hex(record.key);
    if (!p_bytes) continue;
    auto p = Point::from_bytes(*p_bytes);
    if (!p) continue;
    if (cache.tx_pubkey.empty() || cache.tx_pubkey != record.tx_pubkey) {
      if (cache.shared) sodium_memzero(cache.shared->data(), cache.shared->size());
      cache.shared.reset();
      cache.tx_pubkey = record.tx_pubkey;
      if (auto r_bytes = crypto::bytes32_from_hex(record.tx_pubkey)) cache.shared = shared_secret(a, *r_bytes);
    }
    if (!cache.shared) continue;
    Scalar hs = derive_scalar(*cache.shared, record.index);
    const Point spend = *p - scan_base_table().mul(hs);
    ring::wipe(hs);
    if (spend.is_identity() || address_encode(spend, testnet) != owner) continue;
    // The amount and its commitment are read as the owner's own scan reads them.
    if (auto owned = check_with_bytes(a, spend, pos, record, check_cache)) found.push_back(*owned);
  }
  sodium_memzero(a.data(), a.size());
  return found;
}

// Extends an earlier scan: outputs from position from onward are examined and merged into found,
// whose existing entries must belong to the same keys.
void scan_owned_outputs_into(const ChainState& state, const WalletKeys& keys, std::size_t from,
                             std::vector<SpendCandidate>& found) {
  Bytes32 a = keys.scan_private.to_bytes();
  std::unordered_map<std::string, std::size_t> by_image;
  // Indexes the earlier candidates by image, so that an output repeating one of their keys is
  // recognised as a duplicate.
  for (std::size_t i = 0; i < found.size(); ++i) by_image.emplace(found[i].key_image, i);
  SharedSecretCache cache;
  for (std::size_t pos = from; pos < state.outputs.size(); ++pos) {
    const OutputRecord& record = state.outputs[pos];
    auto owned = check_with_bytes(a, keys.spend_public, pos, record, cache);
    if (!owned) continue;
    SpendCandidate c;
    // The key equals hs·G plus the spend key, so its secret is the sum of the two secrets; this
    // needs the spend secret, which the detection above does not.
    c.one_time_secret = owned->hs + keys.spend_private;
    // The record's key is x·G (checked above), so Hp comes straight from its bytes.
    Bytes32 key_bytes = *crypto::bytes32_from_hex(record.key);
    c.key_image = crypto::point_text(ring::hash_to_point_from_bytes(key_bytes) * c.one_time_secret);
    c.position = owned->position;
    c.amount = owned->amount;
    c.mask = owned->mask;
    c.hs = owned->hs;
    c.height = owned->height;
    c.coinbase = owned->coinbase;
    // Outputs with the same one-time key share an image, and only one of them can ever be spent,
    // so the larger amount is kept. If 30 is held and 50 turns up, 50 takes its slot, and the
    // indexes in by_image stay valid.
    auto [it, fresh] = by_image.emplace(c.key_image, found.size());
    if (fresh) {
      found.push_back(std::move(c));
    } else if (c.amount > found[it->second].amount) {
      found[it->second] = std::move(c);
    }
  }
  // Runs over the old entries as well, since one found earlier may have been spent in the
  // meantime.
  for (SpendCandidate& c : found) c.spent = state.spent_key_images.count(c.key_image) > 0;
  sodium_memzero(a.data(), a.size());
}

std::vector<SpendCandidate> scan_owned_outputs(const ChainState& state, const WalletKeys& keys) {
  std::vector<SpendCandidate> found;
  scan_owned_outputs_into(state, keys, 0, found);
  return found;
}

// The number of blocks to wait. For a coinbase it is chosen by the height of the block that would
// spend it, not by the output's own: 3 below height 64, 60 from there on.
std::uint64_t output_maturity(bool coinbase, std::uint64_t next_height) {
  if (!coinbase) return 1;
  return next_height < 64 ? 3 : 60;
}

bool output_mature_at(const OutputRecord& record, std::uint64_t next_height) {
  // A coinbase of height 100 passes from 160 and an ordinary output of height 100 from 101.
  // Saturation keeps a huge recorded height from wrapping round to a small one that would pass at
  // once.
  return next_height >= saturating_add(record.height, output_maturity(record.coinbase, next_height));
}

bool spendable_at(const SpendCandidate& candidate, std::uint64_t next_height) {
  if (candidate.spent) return false;
  return next_height >= saturating_add(candidate.height, output_maturity(candidate.coinbase, next_height));
}

ConfidentialBalance confidential_balance(const ChainState& state, const WalletKeys& keys,
                                         const std::set<std::string>& pending) {
  return confidential_balance_of(scan_owned_outputs(state, keys), state.block_height, pending);
}

// Puts each unspent candidate into exactly one total. Pending is tested before maturity, so an
// output already used by a waiting transaction is not also shown as spendable.
ConfidentialBalance confidential_balance_of(std::span<const SpendCandidate> owned, std::uint64_t height,
                                            const std::set<std::string>& pending) {
  // Maturity is judged for the next block: at height 99 a coinbase of height 40 needs 40 + 60 =
  // 100 and is spendable.
  const std::uint64_t next = saturating_add(height, 1);
  ConfidentialBalance total;
  for (const SpendCandidate& c : owned) {
    if (c.spent) continue;
    if (pending.count(c.key_image) != 0) {
      total.pending = saturating_add(total.pending, c.amount);
    } else if (spendable_at(c, next)) {
      total.spendable = saturating_add(total.spendable, c.amount);
    } else {
      total.locked = saturating_add(total.locked, c.amount);
    }
  }
  return total;
}

}  // namespace corvane
