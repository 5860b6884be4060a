/*
 * Checks the commitment builder, the cut-through over a transaction list and the demonstration
 * screen, each called directly with its own state or string stream. No data directory or clock is
 * involved, so the tests are independent of each other.
 */
#include "node/services/mimblewimble.hpp"

#include <gmock/gmock.h>

#include <sstream>

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(MimbleWimble, CommitmentsAreBlindedAndProofLabelsFollowTheAmount) {
  MwState s;
  // The same amount goes in twice so that the two outputs can be compared: the commitments must
  // differ, while the proof label depends on the amount alone. The total adds up both, 65 + 65 =
  // 130.
  mimblewimble_commitments(s, 65);
  mimblewimble_commitments(s, 65);
  ASSERT_EQ(s.outputs.size(), 2u);
  EXPECT_NE(s.outputs[0].commitment, s.outputs[1].commitment);
  EXPECT_EQ(s.outputs[0].range_proof, s.outputs[1].range_proof);
  EXPECT_THAT(s.outputs[0].commitment, MatchesRegex("commit_[0-9a-f]{64}"));
  // SHA-256("range_proof" || 65 as 8 bytes LE), from Python's hashlib.
  EXPECT_EQ(s.outputs[0].range_proof, "rp_18c14bb5473af2ab3ac9716e7084345cd12e245c83c7d1b0aca55ddb88a121bf");
  EXPECT_EQ(s.total, 130u);
}

MwOutput out(const std::string& c) {
  return MwOutput{c, "rp", false};
}

TEST(MimbleWimble, CutThrough) {
  std::ostringstream quiet;
  std::vector<MwTransaction> none;
  // An empty list returns 0 and stays silent, so no percentage is worked out over zero
  // transactions.
  EXPECT_EQ(mimblewimble_cut_through(quiet, none), 0u);
  EXPECT_EQ(quiet.str(), "");

  // The first transaction creates "a" and the second spends it. Once that pair cancels, the first
  // has nothing left and is dropped, one of two, hence the 50%.
  std::vector<MwTransaction> txs(2);
  txs[0].outputs = {out("a")};
  txs[1].inputs = {"a"};
  txs[1].outputs = {out("b")};
  std::ostringstream said;
  EXPECT_EQ(mimblewimble_cut_through(said, txs), 1u);
  EXPECT_EQ(said.str(),
            "✂️  MimbleWimble cut-through: 1 TX supprimées\n   Blockchain compressée de 50% !\n");
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(txs[0].outputs[0].commitment, "b");

  std::vector<MwTransaction> kept(1);
  kept[0].inputs = {"x"};
  kept[0].outputs = {out("x"), out("y")};
  // Here "x" is created and spent within one transaction. The output goes, but "y" keeps the
  // transaction alive, and the result counts removed transactions, not outputs.
  EXPECT_EQ(mimblewimble_cut_through(quiet, kept), 0u);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(kept[0].outputs.size(), 1u);
  EXPECT_EQ(kept[0].outputs[0].commitment, "y");
}

TEST(MimbleWimble, EntryO) {
  std::ostringstream o;
  run_mimblewimble_entry(o);
  const std::string s = o.str();
  EXPECT_THAT(s, HasSubstr("\n🌀 MIMBLEWIMBLE — Compression blockchain\n\n╔"));
  EXPECT_THAT(s, HasSubstr("║  Total outputs : 3                                        ║\n"));
  EXPECT_THAT(s, HasSubstr("║  Non dépensés  : 3                                        ║\n"));
  EXPECT_THAT(s, HasSubstr("║  Total ZPHR    : 195 ZPHR                                 ║\n"));
  EXPECT_THAT(s, HasSubstr("╝\n\n✂️  Cut-through : 0 TX compressées\n   Blockchain Zephyrium "
                           "automatiquement compressée !\n"));
}

}  // namespace
}  // namespace corvane::testing
