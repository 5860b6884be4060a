/*
 * Turns a wallet's hidden outputs, or a public account's balance, into a signed confidential
 * transaction. A transfer scans and sorts the spendable outputs, takes enough to cover amount and
 * fee, derives a payment and a change output, balances the masks, hides each input in a ring and
 * signs last, because the signed hash covers all that was built before. A migration splits its
 * amount into two outputs and signs with the spend key. Both share a per-thread generator for
 * orders and splits.
 */
#include "node/privacy/tx_build.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "node/crypto/hex.hpp"
#include "node/crypto/schnorr.hpp"
#include "node/privacy/orderings.hpp"
#include "node/privacy/clsag.hpp"
#include "node/privacy/mlsag.hpp"
#include "node/privacy/ring_common.hpp"
#include "node/privacy/scan.hpp"
#include "node/privacy/txid.hpp"
#include "platform/random.hpp"

namespace corvane {

using crypto::Point;
using crypto::Scalar;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Output order, decoys and migration splits need fresh draws, not secrecy.
std::mt19937_64& shuffle_rng() {
  // Seeded once per thread on first use, so concurrent builds share no generator state and need no
  // lock.
  thread_local std::mt19937_64 rng(platform::random_u64());
  return rng;
}

void wipe_candidates(std::vector<SpendCandidate>& list) {
  for (SpendCandidate& c : list) {
    ring::wipe(c.one_time_secret);
    ring::wipe(c.mask);
    ring::wipe(c.hs);
  }
}

// Secrets of one build, wiped however the build ends.
struct BuildSecrets {
  std::vector<SpendCandidate> candidates;
  std::vector<Scalar> output_masks;
  std::vector<Scalar> pseudo_masks;
  // Members are still alive while this body runs, so early returns need no cleanup of their own
  // for these lists.
  ~BuildSecrets() {
    wipe_candidates(candidates);
    for (Scalar& m : output_masks) ring::wipe(m);
    for (Scalar& m : pseudo_masks) ring::wipe(m);
  }
};

}  // namespace

Result<TransferTx> build_conf_transfer(const WalletKeys& sender, const ChainState& state,
                                       const StealthAddress& recipient, std::uint64_t amount, std::uint64_t fee,
                                       bool sender_testnet, const std::set<std::string>& pending) {
  if (amount == 0) return fail("montant nul");
  // Checked before the addition, which would wrap: amount kMax with fee 1 would give a target of
  // 0.
  if (fee > kMax - amount) return fail("depassement");
  const std::uint64_t target = amount + fee;
  // Outputs are judged for the next block, the first that could hold the transfer; the height
  // saturates instead of wrapping to 0.
  const std::uint64_t next = state.block_height == kMax ? kMax : state.block_height + 1;

  BuildSecrets secrets;
  std::vector<SpendCandidate>& chosen = secrets.candidates;
  std::uint64_t waiting = 0;
  {
    // Holds secrets of outputs that may never be spent, so it lives in its own scope and is wiped
    // once the usable entries are copied.
    std::vector<SpendCandidate> owned = scan_owned_outputs(state, sender);
    for (const SpendCandidate& c : owned) {
      if (!spendable_at(c, next)) continue;
      // Spending it again would only be refused as a conflict while the first spend waits.
      if (pending.count(c.key_image) != 0) {
        waiting = waiting > kMax - c.amount ? kMax : waiting + c.amount;
        continue;
      }
      chosen.push_back(c);
    }
    wipe_candidates(owned);
  }
  sort_spend_candidates(chosen);
  std::uint64_t total = 0;
  std::size_t taken = 0;
  // Takes from the front of the sorted list: amounts 5, 7, 9 with target 11 take two, total 12,
  // leaving change 1. It also stops at kMaxTransferInputs, so falling short does not prove the
  // wallet holds too little.
  while (taken < chosen.size() && total < target && taken < kMaxTransferInputs) {
    const std::uint64_t a = chosen[taken].amount;
    total = total > kMax - a ? kMax : total + a;
    ++taken;
  }
  if (total < target) {
    // Mentions waiting funds only if every ready output was taken and they would close the gap:
    // total 40, waiting 70, target 100 qualifies. The first comparison catches a sum that would
    // wrap, which exceeds any target.
    if (waiting > 0 && taken == chosen.size() && (total > kMax - waiting || total + waiting >= target)) {
      return fail(fmt::format(
          "solde confidentiel depensable insuffisant : {} ZPHR, {} requis ({} ZPHR en attente de confirmation du "
          "bloc précédent)",
          total, target, waiting));
    }
    return fail(fmt::format("solde confidentiel depensable insuffisant : {} ZPHR, {} requis", total, target));
  }
  // Wiped before the resize, which destroys these entries and puts them out of the destructor's
  // reach.
  for (std::size_t i = taken; i < chosen.size(); ++i) {
    ring::wipe(chosen[i].one_time_secret);
    ring::wipe(chosen[i].mask);
    ring::wipe(chosen[i].hs);
  }
  chosen.resize(taken);
  const std::uint64_t change = total - target;

  // Payment and change in random order.
  StealthAddress own{sender.scan_public, sender.spend_public, sender_testnet};
  // The change output is made even when it is 0, so there are two outputs and two masks, as the
  // indexing below expects.
  std::vector<StealthRecipient> recipients = {{recipient, amount}, {own, change}};
  std::shuffle(recipients.begin(), recipients.end(), shuffle_rng());
  auto outputs = derive_stealth_outputs(recipients);
  if (!outputs) return fail(outputs.error());
  secrets.output_masks = outputs->masks;
  for (Scalar& m : outputs->masks) ring::wipe(m);

  // Pseudo masks: random but for the last, which balances the output masks.
  const std::size_t m = chosen.size();
  // Pseudo masks must add up to the output masks. With output masks 5 and 9 and three inputs,
  // draws of 4 and 3 leave 7 for the last; a single input takes the whole 14.
  Scalar remaining = secrets.output_masks[0] + secrets.output_masks[1];
  for (std::size_t j = 0; j + 1 < m; ++j) {
    secrets.pseudo_masks.push_back(crypto::random_scalar());
    remaining -= secrets.pseudo_masks.back();
  }
  secrets.pseudo_masks.push_back(remaining);
  ring::wipe(remaining);
  std::vector<Point> pseudo_points;
  pseudo_points.reserve(m);
  for (std::size_t j = 0; j < m; ++j) pseudo_points.push_back(crypto::commit(chosen[j].amount, secrets.pseudo_masks[j]));

  // Decoys: every output mature at the next height, whoever owns it and whether spent or not.
  std::vector<std::uint64_t> eligible;
  for (std::size_t pos = 0; pos < state.outputs.size(); ++pos) {
    if (output_mature_at(state.outputs[pos], next)) eligible.push_back(pos);
  }
  // At least 1, so that ring_size - 1 cannot underflow; 4 mature outputs give rings of 4, while 40
  // give 11.
  const std::size_t ring_size = std::clamp<std::size_t>(eligible.size(), 1, kRingSize);

  TransferTx tx;
  tx.version = 1;
  tx.tx_pubkey = outputs->tx_pubkey;
  tx.fee = fee;
  tx.outputs = outputs->outputs;
  tx.range_proof = outputs->range_proof;
  std::vector<std::size_t> real_index(m);
  for (std::size_t j = 0; j < m; ++j) {
    const std::uint64_t own_pos = chosen[j].position;
    std::vector<std::uint64_t> decoys;
    decoys.reserve(eligible.size());
    for (std::uint64_t pos : eligible) {
      if (pos != own_pos) decoys.push_back(pos);
    }
    // Shuffling and then cutting draws distinct decoys; the sort afterwards removes any trace of
    // the draw order.
    std::shuffle(decoys.begin(), decoys.end(), shuffle_rng());
    decoys.resize(std::min(decoys.size(), ring_size - 1));
    sort_ring_members(decoys);
    // The own position joins the sorted decoys at its place in the order; the place
    // is counted and written without a branch or an early exit that depends on it.
    std::size_t l = 0;
    for (std::uint64_t d : decoys) l += static_cast<std::size_t>(d < own_pos);
    std::vector<std::uint64_t> ring(decoys.size() + 1);
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const std::uint64_t same = i < decoys.size() ? decoys[i] : 0;
      const std::uint64_t shifted = i > 0 ? decoys[i - 1] : 0;
      // Each mask is all ones or zero. With decoys 3, 8, 20 and own position 9, l is 2: slots 0
      // and 1 copy decoys, slot 2 takes 9, slot 3 takes the decoy before it, giving 3, 8, 9, 20.
      const std::uint64_t below = 0 - static_cast<std::uint64_t>(i < l);
      const std::uint64_t here = 0 - static_cast<std::uint64_t>(i == l);
      ring[i] = (same & below) | (own_pos & here) | (shifted & ~(below | here));
    }
    real_index[j] = l;
    ConfInput in;
    in.ring = std::move(ring);
    in.key_image = chosen[j].key_image;
    in.pseudo_commitment = crypto::point_text(pseudo_points[j]);
    tx.inputs.push_back(std::move(in));
  }

  const crypto::Digest32 message = transfer_signing_hash(tx);
  // At block height 78 the next is 79 and MLSAG signs; at 79 it is 80 and CLSAG does.
  const bool use_clsag = next >= kClsagHeight;
  for (std::size_t j = 0; j < m; ++j) {
    ConfInput& in = tx.inputs[j];
    std::vector<Point> keys;
    std::vector<Point> offsets;
    for (std::uint64_t pos : in.ring) {
      const OutputRecord& rec = state.outputs[pos];
      auto p = crypto::parse_public_point(rec.key);
      if (!p) return fail("cle corrompue");
      auto c = crypto::parse_commitment_point(rec.commitment);
      if (!c) return fail("engagement corrompu");
      keys.push_back(*p);
      // At the real index both commitments hold the same amount, so it cancels and only the mask
      // difference remains, which is the secret z below.
      offsets.push_back(*c - pseudo_points[j]);
    }
    Scalar z = chosen[j].mask - secrets.pseudo_masks[j];
    Point image;
    if (use_clsag) {
      auto signed_ = clsag_sign(message, keys, offsets, chosen[j].one_time_secret, z, real_index[j]);
      ring::wipe(z);
      if (!signed_) return fail(signed_.error());
      in.clsag = std::move(signed_->sig);
      image = signed_->key_image;
    } else {
      auto signed_ = mlsag_sign(message, keys, offsets, chosen[j].one_time_secret, z, real_index[j]);
      ring::wipe(z);
      if (!signed_) return fail(signed_.error());
      in.sig = std::move(signed_->sig);
      image = signed_->key_image;
    }
    // The hash already covers the key image found by the scan, so the signer's own result must
    // match it.
    if (crypto::point_text(image) != in.key_image) return fail("key image incoherente");
  }
  return tx;
}

Result<MigrationTx> build_migration_tx(const WalletKeys& keys, const std::string& account, std::uint64_t amount,
                                       std::uint64_t fee, const StealthAddress& receiving) {
  if (amount == 0) return fail("montant nul");
  // Both ends are included, so one output may be 0; a draw of 37 from 100 gives 37 and 63.
  std::uniform_int_distribution<std::uint64_t> split(0, amount);
  const std::uint64_t first = split(shuffle_rng());
  const StealthRecipient recipients[2] = {{receiving, first}, {receiving, amount - first}};
  auto outputs = derive_stealth_outputs(recipients);
  if (!outputs) return fail(outputs.error());

  MigrationTx tx;
  tx.version = 1;
  tx.account = account;
  tx.sender_pubkey = crypto::point_text(keys.spend_public);
  do {
    tx.nonce = platform::random_u64();
  } while (tx.nonce == 0);
  tx.signed_at = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  tx.amount = amount;
  tx.fee = fee;
  tx.tx_pubkey = outputs->tx_pubkey;
  tx.outputs = outputs->outputs;
  tx.range_proof = outputs->range_proof;
  // The sum of the masks lets the two commitments be checked against the public amount without
  // showing the split.
  Scalar excess = outputs->masks[0] + outputs->masks[1];
  tx.blinding_excess = crypto::scalar_text(excess);
  ring::wipe(excess);
  for (Scalar& m : outputs->masks) ring::wipe(m);
  // Comes after every other field is set, since the message covers them, the blinding excess
  // included.
  const auto message = migration_signing_message(tx);
  tx.signature = crypto::to_hex(crypto::schnorr_sign(keys.spend_private, message));
  return tx;
}

}  // namespace corvane
