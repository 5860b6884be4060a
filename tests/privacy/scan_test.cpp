/*
 * Scans small in-memory chains with a wallet's keys and checks which outputs are reported as
 * owned, with what amounts and what secrets. Fixture functions write the records,
 * scan_owned_outputs reads them back, and the secrets it returns must open the key and commitment
 * stored in each record. From there the tests narrow down to single records through
 * stealth_check_output, to records sharing a one-time key, and to the height rule behind spendable
 * and locked amounts. Wallets are random, so expectations rest on positions and amounts chosen
 * here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "node/keys/address.hpp"
#include "node/privacy/scan.hpp"
#include "tests/privacy/fixtures.hpp"

namespace corvane {
namespace {

using crypto::Point;
using crypto::Scalar;
using testing::address_of;
using testing::paying_record;
using testing::random_wallet;

TEST(Scan, FindsExactlyTheWalletsOutputsWithTheirAmounts) {
  WalletKeys mine = random_wallet();
  WalletKeys other = random_wallet();
  ChainState state;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;  // position, amount
  std::vector<std::uint64_t> others_positions;
  for (std::uint64_t i = 0; i < 40; ++i) {
    // The wallet gets i = 3, 10, 17, 24, 31 and 38. The value 31 also satisfies the next
    // condition, but this branch comes first, so the other wallet gets only 1, 6, 11, 16, 21, 26
    // and 36.
    if (i % 7 == 3) {
      expected.emplace_back(state.outputs.size(), 100 + i);
      state.outputs.push_back(paying_record(address_of(mine), 100 + i, static_cast<std::uint32_t>(i % 2), i));
    } else if (i % 5 == 1) {
      others_positions.push_back(state.outputs.size());
      state.outputs.push_back(paying_record(address_of(other), 1000 + i, 0, i));
    } else {
      state.outputs.push_back(testing::foreign_record(i));
    }
  }
  // A coinbase reward to the wallet is found too, with its clear amount.
  expected.emplace_back(state.outputs.size(), 25);
  state.outputs.push_back(testing::coinbase_record(address_of(mine), 25, 41));

  auto found = scan_owned_outputs(state, mine);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].position, expected[i].first);
    EXPECT_EQ(found[i].amount, expected[i].second);
    EXPECT_FALSE(found[i].spent);
    const OutputRecord& rec = state.outputs[found[i].position];
    // x opens the one-time key, and the mask opens the commitment.
    EXPECT_EQ(crypto::point_text(Point::base_mul(found[i].one_time_secret)), rec.key);
    EXPECT_EQ(crypto::point_text(crypto::commit(found[i].amount, found[i].mask)), rec.commitment);
    EXPECT_EQ(found[i].key_image,
              crypto::point_text(crypto::hash_to_point_lsag(Point::base_mul(found[i].one_time_secret)) *
                                 found[i].one_time_secret));
  }
  // The scan secret and the owner's account address find the same outputs and amounts.
  const auto by_address = scan_outputs_of_address(mine.scan_private, address_encode(mine.spend_public, false), state);
  ASSERT_EQ(by_address.size(), expected.size());
  for (std::size_t i = 0; i < by_address.size(); ++i)
    EXPECT_EQ(std::pair(by_address[i].position, by_address[i].amount), expected[i]);
  // The scan secret must belong to the same wallet as the address; a foreign spend key matches
  // nothing, even though that other wallet does own outputs on this chain.
  EXPECT_TRUE(scan_outputs_of_address(mine.scan_private, address_encode(other.spend_public, false), state).empty());
  auto theirs = scan_owned_outputs(state, other);
  ASSERT_EQ(theirs.size(), others_positions.size());
  for (std::size_t i = 0; i < theirs.size(); ++i) EXPECT_EQ(theirs[i].position, others_positions[i]);

  // A spent key image is reported as spent.
  state.spent_key_images.insert(found[0].key_image);
  EXPECT_TRUE(scan_owned_outputs(state, mine)[0].spent);
}

TEST(Scan, DerivedOutputsAreFoundByTheirReceiverOnly) {
  WalletKeys a = random_wallet();
  WalletKeys b = random_wallet();
  std::vector<StealthRecipient> to = {{address_of(a), 0}, {address_of(a), 9}};
  auto set = derive_stealth_outputs(to);
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->outputs.size(), 2u);
  EXPECT_NE(set->outputs[0].key, set->outputs[1].key);  // indices 0 and 1 separate them
  ChainState state;
  for (std::uint32_t i = 0; i < 2; ++i) {
    // The clear amount stays empty, so the scan has to decrypt enc_amount. The index must be the
    // slot the output was derived for, or its receiver would not recognise it.
    OutputRecord r{set->outputs[i].key, set->outputs[i].commitment, set->tx_pubkey, i, set->outputs[i].enc_amount,
                   std::nullopt, 5, false};
    state.outputs.push_back(r);
  }
  auto found = scan_owned_outputs(state, a);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].amount, 0u);
  EXPECT_EQ(found[1].amount, 9u);
  EXPECT_EQ(found[0].mask, set->masks[0]);
  // Amount 0: the encrypted amount is the pad itself.
  std::uint64_t pad = stealth_amount_key(found[0].hs);
  EXPECT_EQ(set->outputs[0].enc_amount, crypto::to_hex(testing::le64(pad)));
  EXPECT_TRUE(scan_owned_outputs(state, b).empty());

  std::vector<StealthRecipient> three(3, {address_of(a), 1});
  EXPECT_EQ(derive_stealth_outputs(three).error(), "nombre de sorties invalide pour la range proof");
}

TEST(Scan, MalformedRecordsAreNotOwned) {
  WalletKeys w = random_wallet();
  const OutputRecord good = paying_record(address_of(w), 42, 0, 1);
  auto owned = [&](const OutputRecord& r) { return stealth_check_output(w.scan_private, w.spend_public, 0, r); };
  ASSERT_TRUE(owned(good));
  EXPECT_EQ(owned(good)->amount, 42u);

  OutputRecord upper = good;
  std::transform(upper.enc_amount.begin(), upper.enc_amount.end(), upper.enc_amount.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Hex case is ignored in enc_amount, unlike in the one-time key, where the uppercase case below
  // is refused.
  EXPECT_TRUE(owned(upper));

  struct Case {
    const char* name;
    void (*mutate)(OutputRecord&);
  };
  // An enc_amount is 16 hex digits for 8 bytes, so both 14 and 18 digits are refused. The
  // commitment case leaves 42 encrypted but commits to 43: decrypting is not enough, the result
  // must also open the commitment.
  const Case cases[] = {
      {"enc_amount 14 digits", [](OutputRecord& r) { r.enc_amount.resize(14); }},
      {"enc_amount 18 digits", [](OutputRecord& r) { r.enc_amount += "00"; }},
      {"enc_amount not hex", [](OutputRecord& r) { r.enc_amount[0] = 'g'; }},
      {"other index", [](OutputRecord& r) { r.index = 1; }},
      {"identity tx_pubkey", [](OutputRecord& r) { r.tx_pubkey = std::string(64, '0'); }},
      {"uppercase key", [](OutputRecord& r) {
         std::transform(r.key.begin(), r.key.end(), r.key.begin(),
                        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
       }},
      {"commitment to another amount",
       [](OutputRecord& r) { r.commitment = crypto::point_text(crypto::commit(43, Scalar::one())); }},
      {"marked coinbase without amount", [](OutputRecord& r) { r.coinbase = true; }},
  };
  for (const Case& c : cases) {
    OutputRecord r = good;
    c.mutate(r);
    EXPECT_FALSE(owned(r)) << c.name;
  }

  // A coinbase record is read from its clear amount; its enc_amount is never looked at.
  OutputRecord cb = testing::coinbase_record(address_of(w), 30, 2);
  cb.enc_amount = "not read";
  ASSERT_TRUE(owned(cb));
  EXPECT_EQ(owned(cb)->amount, 30u);
  // With a zero mask the commitment is just the amount times generator_h, which anyone can
  // recompute from the clear amount.
  EXPECT_TRUE(owned(cb)->mask.is_zero());
  cb.amount.reset();
  EXPECT_FALSE(owned(cb));
}

TEST(Scan, SameOneTimeKeyKeepsTheLargerAmountAtTheFirstPlace) {
  WalletKeys w = random_wallet();
  ChainState state;
  OutputRecord small = testing::coinbase_record(address_of(w), 5, 1);
  OutputRecord big = small;
  big.amount = 9;
  // A changed amount needs a matching commitment, here 9 times generator_h with no mask; the
  // one-time key stays as it was copied.
  big.commitment = crypto::point_text(crypto::generator_h() * Scalar::from_u64(9));
  OutputRecord same = small;
  // Three of the four records share a key. The 9 at position 2 replaces the 5 from position 0 but
  // takes over its place at the front, and the later 5 cannot displace it. The result therefore
  // lists position 2 before position 1: order follows the first appearance of a key.
  state.outputs = {small, paying_record(address_of(w), 1, 0, 1), big, same};
  auto found = scan_owned_outputs(state, w);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].amount, 9u);
  EXPECT_EQ(found[0].position, 2u);
  EXPECT_EQ(found[1].amount, 1u);

  state.outputs = {small, same};
  found = scan_owned_outputs(state, w);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].position, 0u);  // equal amounts: the first stays
}

TEST(Scan, SpendabilityByHeight) {
  struct Case {
    bool coinbase;
    std::uint64_t height;
    std::uint64_t next;
    bool spent;
    bool expected;
  };
  // An ordinary output waits one block: height 100 is spendable from next height 101. For a
  // coinbase the wait depends on the next height, not on the output's own: at 63 it is 3 blocks
  // (60 + 3 = 63 passes, 61 + 3 = 64 does not), from 64 on it is 60 (10 + 60 = 70, so 69 is too
  // early).
  const Case cases[] = {
      {false, 100, 100, false, false}, {false, 100, 101, false, true},  {false, 100, 101, true, false},
      {true, 60, 63, false, true},     {true, 61, 63, false, false},    {true, 10, 64, false, false},
      {true, 10, 69, false, false},    {true, 10, 70, false, true},     {true, 55, 64, false, false},
      {false, UINT64_MAX, UINT64_MAX, false, true},  // the sum saturates
  };
  for (const Case& c : cases) {
    SpendCandidate cand;
    cand.coinbase = c.coinbase;
    cand.height = c.height;
    cand.spent = c.spent;
    EXPECT_EQ(spendable_at(cand, c.next), c.expected) << c.coinbase << " " << c.height << " " << c.next;
  }
}

TEST(Scan, BalanceSplitsSpendableAndLockedAndSkipsSpent) {
  WalletKeys w = random_wallet();
  ChainState state;
  state.block_height = 70;  // next 71
  state.outputs.push_back(paying_record(address_of(w), 10, 0, 70));         // spendable
  state.outputs.push_back(testing::coinbase_record(address_of(w), 25, 50));  // locked until 110
  state.outputs.push_back(paying_record(address_of(w), 4, 0, 69));          // spent below
  state.outputs.push_back(testing::foreign_record(60));
  auto found = scan_owned_outputs(state, w);
  ASSERT_EQ(found.size(), 3u);
  // The three come back in chain order, so index 2 is the output of 4. Once spent it counts in
  // neither total: of 39 coins, 10 + 25 are left.
  state.spent_key_images.insert(found[2].key_image);
  ConfidentialBalance b = confidential_balance(state, w);
  EXPECT_EQ(b.spendable, 10u);
  EXPECT_EQ(b.locked, 25u);
}

}  // namespace
}  // namespace corvane
