/*
 * Builds transfers and migrations from random wallets, then has them judged by checks written for
 * the tests and by the node's block validation. A built transfer must pass both, its outputs must
 * be found again by receiver and sender, and a copy with one field altered must fail both. The
 * other tests pin down which outputs get spent, who fills the ring, when building is refused and
 * how pending outputs count. Chains that hold outputs go through rebuild_output_keys before
 * validate_conf_block is called.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "node/keys/address.hpp"
#include "node/chain/conf_block.hpp"
#include "node/crypto/schnorr.hpp"
#include "node/privacy/scan.hpp"
#include "node/privacy/tx_build.hpp"
#include "tests/privacy/fixtures.hpp"

namespace corvane {
namespace {

using crypto::Point;
using crypto::Scalar;
using testing::address_of;
using testing::check_transfer;
using testing::paying_record;
using testing::random_wallet;

// A chain at the given height holding the sender's outputs among foreign ones.
ChainState chain_with(const WalletKeys& sender, std::vector<std::uint64_t> amounts, std::size_t foreign,
                      std::uint64_t block_height) {
  ChainState s;
  s.block_height = block_height;
  // Foreign outputs take positions 0 to foreign - 1 and the sender's follow in the order of
  // amounts, so expected positions can be worked out by hand. The sender's have height 10, old
  // enough to be spendable in every test here.
  for (std::size_t i = 0; i < foreign; ++i) s.outputs.push_back(testing::foreign_record(i + 1));
  for (std::uint64_t a : amounts) s.outputs.push_back(paying_record(address_of(sender), a, 0, 10));
  return s;
}

std::string flip(std::string s) {
  // Changes the last character to a different one that is still a hex digit and keeps the length,
  // so a field is wrong by value and not by format. The text must not be empty.
  s.back() = s.back() == '0' ? '1' : '0';
  return s;
}

class TransferBuild : public ::testing::TestWithParam<std::uint64_t> {};

// Next height 79 signs with MLSAG, next height 80 with CLSAG; both verify completely
// and every tampered field breaks them.
TEST_P(TransferBuild, VerifiesAndEveryTamperedFieldFails) {
  const std::uint64_t block_height = GetParam();
  const std::uint64_t next = block_height + 1;
  WalletKeys sender = random_wallet();
  WalletKeys receiver = random_wallet();
  // Paying 9 with a fee of 1 takes 10. The 6 alone falls short, so both outputs are spent and 11 -
  // 10 = 1 comes back as change.
  ChainState state = chain_with(sender, {6, 5}, 5, block_height);
  auto built = build_conf_transfer(sender, state, address_of(receiver), 9, 1, false);
  ASSERT_TRUE(built) << built.error();
  const TransferTx& tx = *built;
  EXPECT_EQ(tx.version, 1);
  ASSERT_EQ(tx.inputs.size(), 2u);
  ASSERT_EQ(tx.outputs.size(), 2u);
  for (const ConfInput& in : tx.inputs) {
    EXPECT_EQ(in.ring.size(), 7u);  // every eligible output
    EXPECT_TRUE(std::is_sorted(in.ring.begin(), in.ring.end()));
    EXPECT_EQ(in.clsag.has_value(), next >= 80);
    EXPECT_EQ(in.sig.empty(), next >= 80);
  }
  ASSERT_EQ(check_transfer(tx, state.outputs, next), "");
  // The node's own block checks accept it too.
  rebuild_output_keys(state);
  const ConfTx wrapped[1] = {ConfTx{tx}};
  auto valid = validate_conf_block(state, wrapped, next);
  ASSERT_TRUE(valid) << valid.error();

  // The receiver finds 9 coins and the sender its change of 1.
  ChainState after;
  for (std::uint32_t i = 0; i < 2; ++i)
    after.outputs.push_back({tx.outputs[i].key, tx.outputs[i].commitment, tx.tx_pubkey, i, tx.outputs[i].enc_amount,
                             std::nullopt, next, false});
  auto got = scan_owned_outputs(after, receiver);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].amount, 9u);
  auto change = scan_owned_outputs(after, sender);
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0].amount, 1u);

  std::vector<std::pair<std::string, TransferTx>> tampered;
  // The mutation runs at once on a copy and only the result is stored, so the lambdas below may
  // capture loop variables by reference.
  auto add = [&](std::string name, auto mutate) {
    TransferTx t = tx;
    mutate(t);
    tampered.emplace_back(std::move(name), std::move(t));
  };
  for (std::size_t k = 0; k < 2; ++k) {
    for (std::size_t m = 0; m < tx.inputs[k].ring.size(); ++m) {
      add("ring member " + std::to_string(k) + "/" + std::to_string(m), [&](TransferTx& t) {
        // The member replaced by an output outside the ring, added to the index below.
        auto& ring = t.inputs[k].ring;
        // The new position is 7, one past the current chain. Replacing member 2 of 0 to 6 gives 0,
        // 1, 3, 4, 5, 6, 7 after sorting; without the sort the ring could be refused for its order
        // alone.
        ring[m] = state.outputs.size();
        std::sort(ring.begin(), ring.end());
      });
    }
    // Adding the base point yields a different but still well-formed point, so parsing succeeds
    // and the refusal has to come from the later checks. Commitments and output keys are altered
    // the same way.
    add("key image " + std::to_string(k), [&](TransferTx& t) {
      t.inputs[k].key_image = crypto::point_text(crypto::parse_public_point(t.inputs[k].key_image).value() +
                                                 Point::base());
    });
    add("pseudo commitment " + std::to_string(k), [&](TransferTx& t) {
      t.inputs[k].pseudo_commitment =
          crypto::point_text(crypto::parse_commitment_point(t.inputs[k].pseudo_commitment).value() + Point::base());
    });
    const std::size_t n = tx.inputs[k].ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      // The branch is required: clsag is empty before next height 80, and dereferencing it then
      // would be undefined, while sig is empty from 80 on.
      if (next >= 80) {
        add("clsag s " + std::to_string(k) + "/" + std::to_string(i),
            [&](TransferTx& t) { t.inputs[k].clsag->s[i] = flip(t.inputs[k].clsag->s[i]); });
      } else {
        add("mlsag r1 " + std::to_string(k) + "/" + std::to_string(i),
            [&](TransferTx& t) { t.inputs[k].sig.r1[i] = flip(t.inputs[k].sig.r1[i]); });
        add("mlsag r2 " + std::to_string(k) + "/" + std::to_string(i),
            [&](TransferTx& t) { t.inputs[k].sig.r2[i] = flip(t.inputs[k].sig.r2[i]); });
      }
    }
    if (next >= 80) {
      add("clsag c0 " + std::to_string(k), [&](TransferTx& t) { t.inputs[k].clsag->c0 = flip(t.inputs[k].clsag->c0); });
      add("clsag d " + std::to_string(k), [&](TransferTx& t) { t.inputs[k].clsag->d = crypto::point_text(Point::base()); });
    } else {
      add("mlsag c0 " + std::to_string(k), [&](TransferTx& t) { t.inputs[k].sig.c0 = flip(t.inputs[k].sig.c0); });
    }
  }
  for (std::size_t o = 0; o < 2; ++o) {
    add("output key " + std::to_string(o), [&](TransferTx& t) {
      t.outputs[o].key = crypto::point_text(crypto::parse_public_point(t.outputs[o].key).value() + Point::base());
    });
    // The base point carries the mask, so this commits to the same amount with a mask one higher.
    // That is enough to upset the balance between inputs, outputs and fee.
    add("output commitment " + std::to_string(o), [&](TransferTx& t) {
      t.outputs[o].commitment =
          crypto::point_text(crypto::parse_commitment_point(t.outputs[o].commitment).value() + Point::base());
    });
    add("output amount " + std::to_string(o), [&](TransferTx& t) { t.outputs[o].enc_amount = flip(t.outputs[o].enc_amount); });
  }
  add("fee", [](TransferTx& t) { t.fee += 1; });
  add("tx_pubkey", [&](TransferTx& t) { t.tx_pubkey = crypto::point_text(Point::base()); });
  add("range proof", [](TransferTx& t) { t.range_proof[100] = t.range_proof[100] == '0' ? '1' : '0'; });
  // Swapping leaves the sum of the output commitments as it was, so only checks that depend on
  // output order can notice.
  add("outputs swapped", [](TransferTx& t) { std::swap(t.outputs[0], t.outputs[1]); });

  // The untouched transfer must still pass on the longer chain, or the failures after it could be
  // due to the added output. The rebuild comes after the push so that it sees the new record.
  ChainState extended = state;
  extended.outputs.push_back(testing::foreign_record(1));
  rebuild_output_keys(extended);
  ASSERT_EQ(check_transfer(tx, extended.outputs, next), "");
  for (const auto& [name, t] : tampered) {
    EXPECT_NE(check_transfer(t, extended.outputs, next), "") << name;
    const ConfTx one[1] = {ConfTx{t}};
    EXPECT_FALSE(validate_conf_block(extended, one, next)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(AroundClsagHeight, TransferBuild, ::testing::Values(78u, 79u));

TEST(TransferBuilder, SelectsLargestFirstInChainOrder) {
  WalletKeys sender = random_wallet();
  // Positions 3, 4 and 5 hold 3, 5 and 3. The payment needs 6 + 1 = 7, which the 5 alone does not
  // cover.
  ChainState state = chain_with(sender, {3, 5, 3}, 3, 70);
  auto owned = scan_owned_outputs(state, sender);
  ASSERT_EQ(owned.size(), 3u);
  auto tx = build_conf_transfer(sender, state, address_of(random_wallet()), 6, 1, false);
  ASSERT_TRUE(tx) << tx.error();
  ASSERT_EQ(tx->inputs.size(), 2u);
  // The 5, then the 3 that comes first in chain order; change 1.
  EXPECT_EQ(tx->inputs[0].key_image, owned[1].key_image);
  // Inputs keep the order of selection, not that of the chain: the output at position 4 comes
  // before the one at position 3.
  EXPECT_EQ(tx->inputs[1].key_image, owned[0].key_image);
  EXPECT_EQ(check_transfer(*tx, state.outputs, 71), "");
}

TEST(TransferBuilder, Refusals) {
  WalletKeys sender = random_wallet();
  ChainState state = chain_with(sender, std::vector<std::uint64_t>(20, 1), 0, 70);
  StealthAddress to = address_of(random_wallet());
  EXPECT_EQ(build_conf_transfer(sender, state, to, 0, 1, false).error(), "montant nul");
  // Amount plus fee would wrap around to 0 and look payable, so the overflow has a refusal of its
  // own.
  EXPECT_EQ(build_conf_transfer(sender, state, to, UINT64_MAX, 1, false).error(), "depassement");
  // Only 16 inputs may be taken, although the wallet holds 20.
  EXPECT_EQ(build_conf_transfer(sender, state, to, 16, 1, false).error(),
            "solde confidentiel depensable insuffisant : 16 ZPHR, 17 requis");
  ChainState corrupt = chain_with(sender, {5}, 3, 70);
  // Position 0 is a foreign output, so the fault sits in a decoy and not in the sender's own. With
  // only four eligible outputs all of them are in the ring, which makes the refusal certain rather
  // than dependent on the draw.
  corrupt.outputs[0].key = std::string(64, '0');
  EXPECT_EQ(build_conf_transfer(sender, corrupt, to, 2, 1, false).error(), "cle corrompue");
  corrupt = chain_with(sender, {5}, 3, 70);
  corrupt.outputs[0].commitment = "zz";
  EXPECT_EQ(build_conf_transfer(sender, corrupt, to, 2, 1, false).error(), "engagement corrompu");
}

// Sends in a row before a block: each leaves out the outputs the earlier ones spend, so the three
// go into one block together; when only pending outputs would pay, the refusal says so.
TEST(TransferBuilder, OutputsSpentByPendingTransfersAreLeftOut) {
  const WalletKeys sender = random_wallet();
  // Each send needs 9 + 1 = 10 and so uses up exactly one output. The chain is not changed between
  // sends; only the pending set tells the builder what is taken.
  ChainState state = chain_with(sender, {10, 10, 10, 10}, 5, 85);
  std::set<std::string> pending;
  std::vector<ConfTx> sent;
  for (int i = 0; i < 3; ++i) {
    auto tx = build_conf_transfer(sender, state, address_of(random_wallet()), 9, 1, false, pending);
    ASSERT_TRUE(tx) << i << ": " << tx.error();
    ASSERT_EQ(tx->inputs.size(), 1u);
    EXPECT_TRUE(pending.insert(tx->inputs[0].key_image).second) << "spent twice: " << i;
    sent.push_back(ConfTx{*tx});
  }
  const ConfidentialBalance left = confidential_balance(state, sender, pending);
  EXPECT_EQ(left.spendable, 10u);
  EXPECT_EQ(left.pending, 30u);
  EXPECT_EQ(confidential_balance(state, sender).spendable, 40u);
  rebuild_output_keys(state);
  auto valid = validate_conf_block(state, sent, state.block_height + 1);
  ASSERT_TRUE(valid) << valid.error();

  // 15 + 1 = 16 exceeds the free 10 but not the 40 with pending outputs counted, so waiting would
  // help and the message says so. Further down, 45 + 1 = 46 exceeds even 40.
  EXPECT_EQ(build_conf_transfer(sender, state, address_of(random_wallet()), 15, 1, false, pending).error(),
            "solde confidentiel depensable insuffisant : 10 ZPHR, 16 requis (30 ZPHR en attente de confirmation du "
            "bloc précédent)");
  // What pending outputs could not cover either keeps the plain refusal.
  EXPECT_EQ(build_conf_transfer(sender, state, address_of(random_wallet()), 45, 1, false, pending).error(),
            "solde confidentiel depensable insuffisant : 10 ZPHR, 46 requis");
}

TEST(TransferBuilder, RingSizeFollowsEligibleOutputs) {
  WalletKeys sender = random_wallet();
  struct Case {
    std::size_t foreign;
    std::size_t ring;
  };
  // The sender's one output is eligible too: 3 + 1 = 4, and 0 + 1 = 1 leaves a ring without
  // decoys. With 49 + 1 = 50 the size stops at 11.
  for (Case c : {Case{3, 4}, Case{0, 1}, Case{49, 11}}) {
    ChainState state = chain_with(sender, {4}, c.foreign, 70);
    auto tx = build_conf_transfer(sender, state, address_of(random_wallet()), 2, 1, false);
    ASSERT_TRUE(tx) << tx.error();
    EXPECT_EQ(tx->inputs[0].ring.size(), c.ring) << c.foreign;
    EXPECT_EQ(check_transfer(*tx, state.outputs, 71), "");
  }
}

TEST(TransferBuilder, ChangeOfZeroAndImmatureCoinbase) {
  WalletKeys sender = random_wallet();
  ChainState state = chain_with(sender, {3}, 4, 70);
  // A coinbase reward of height 60 is neither spent nor a decoy before next height 120.
  state.outputs.push_back(testing::coinbase_record(address_of(sender), 50, 60));
  // 2 + 1 = 3 spends the output exactly, yet a second output of 0 is still made, so the number of
  // outputs does not reveal that there was no change.
  auto tx = build_conf_transfer(sender, state, address_of(random_wallet()), 2, 1, false);
  ASSERT_TRUE(tx) << tx.error();
  ASSERT_EQ(tx->outputs.size(), 2u);
  EXPECT_EQ(tx->inputs[0].ring.size(), 5u);
  EXPECT_EQ(std::count(tx->inputs[0].ring.begin(), tx->inputs[0].ring.end(), state.outputs.size() - 1), 0);
  EXPECT_EQ(check_transfer(*tx, state.outputs, 71), "");

  // Next height is now 120 = 60 + 60. The 50 covers 40 + 1 alone, and as the highest position in a
  // sorted ring it must come last.
  state.block_height = 119;
  auto later = build_conf_transfer(sender, state, address_of(random_wallet()), 40, 1, false);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->inputs.size(), 1u);
  EXPECT_EQ(later->inputs[0].ring.back(), state.outputs.size() - 1);
}

TEST(TransferBuilder, PaymentLandsInEitherOutputSlot) {
  WalletKeys sender = random_wallet();
  WalletKeys receiver = random_wallet();
  ChainState state = chain_with(sender, {10}, 0, 70);
  std::set<std::uint32_t> slots;
  // The slot may differ from build to build. If both are equally likely, the chance that 24 tries
  // all land in one slot is 2 in 2^24, about 1 in 8 million.
  for (int i = 0; i < 24 && slots.size() < 2; ++i) {
    auto tx = build_conf_transfer(sender, state, address_of(receiver), 3, 1, false).value();
    for (std::uint32_t o = 0; o < 2; ++o) {
      OutputRecord r{tx.outputs[o].key, tx.outputs[o].commitment, tx.tx_pubkey, o, tx.outputs[o].enc_amount,
                     std::nullopt, 71, false};
      if (stealth_check_output(receiver.scan_private, receiver.spend_public, 0, r)) slots.insert(o);
    }
  }
  EXPECT_EQ(slots.size(), 2u);
}

TEST(MigrationBuilder, VerifiesAndKeepsItsInvariant) {
  WalletKeys keys = random_wallet();
  const std::string account = address_encode(keys.spend_public, false);
  auto built = build_migration_tx(keys, account, 1, 1, address_of(keys));
  ASSERT_TRUE(built) << built.error();
  const MigrationTx& tx = *built;
  EXPECT_EQ(tx.version, 1);
  EXPECT_NE(tx.nonce, 0u);
  EXPECT_EQ(tx.sender_pubkey, crypto::point_text(keys.spend_public));
  ASSERT_EQ(tx.outputs.size(), 2u);

  // The range proof must cover the commitments, their sum must equal the amount times generator_h
  // plus the excess times the base point, and the spend key must have signed the message. For
  // outputs 0 and 1 with masks m0 and m1 the sum is 1 * H + (m0 + m1) * G, so publishing m0 + m1
  // as the excess proves the total without showing which output holds the 1.
  auto verifies = [&](const MigrationTx& t) {
    std::vector<Point> commitments;
    for (const ConfOutput& o : t.outputs) commitments.push_back(crypto::parse_commitment_point(o.commitment).value());
    auto proof = crypto::from_hex_any_case(t.range_proof);
    auto excess = crypto::scalar_from_hex(t.blinding_excess);
    auto sig = crypto::from_hex_any_case(t.signature);
    if (!proof || !excess || !sig) return false;
    const Point expected = crypto::generator_h() * Scalar::from_u64(t.amount) + Point::base_mul(*excess);
    return crypto::range_proof_verify(*proof, commitments) && crypto::sum_points(commitments) == expected &&
           crypto::schnorr_verify_message(keys.spend_public, migration_signing_message(t), *sig);
  };
  EXPECT_TRUE(verifies(tx));
  ChainState funded;
  funded.block_height = 70;
  funded.balances[account] = 2;
  const ConfTx wrapped[1] = {ConfTx{tx}};
  auto valid = validate_conf_block(funded, wrapped, 71);
  EXPECT_TRUE(valid) << valid.error();

  // Outputs of 0 and 1, in some order, both to the receiving address.
  ChainState s;
  for (std::uint32_t i = 0; i < 2; ++i)
    s.outputs.push_back({tx.outputs[i].key, tx.outputs[i].commitment, tx.tx_pubkey, i, tx.outputs[i].enc_amount,
                         std::nullopt, 70, false});
  auto found = scan_owned_outputs(s, keys);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].amount + found[1].amount, 1u);

  MigrationTx t = tx;
  t.blinding_excess = crypto::scalar_text(crypto::scalar_from_hex(t.blinding_excess).value() + Scalar::one());
  EXPECT_FALSE(verifies(t));
  const ConfTx bad[1] = {ConfTx{t}};
  EXPECT_FALSE(validate_conf_block(funded, bad, 71));
  // None of these four fields enters the point equation or the range proof, so the signature alone
  // has to catch them.
  for (auto mutate : std::vector<void (*)(MigrationTx&)>{
           [](MigrationTx& m) { m.signed_at += 1; }, [](MigrationTx& m) { m.fee += 1; },
           [](MigrationTx& m) { m.account += "x"; }, [](MigrationTx& m) { m.outputs[1].enc_amount = "0000000000000000"; }}) {
    t = tx;
    mutate(t);
    EXPECT_FALSE(verifies(t));
  }

  // The arguments are the same as before; the fresh nonce is what gives the second migration its
  // own replay tag.
  auto again = build_migration_tx(keys, account, 1, 1, address_of(keys)).value();
  EXPECT_NE(again.nonce, tx.nonce);
  EXPECT_NE(migration_replay_tag(again), migration_replay_tag(tx));
  EXPECT_EQ(build_migration_tx(keys, account, 0, 1, address_of(keys)).error(), "montant nul");
}

}  // namespace
}  // namespace corvane
