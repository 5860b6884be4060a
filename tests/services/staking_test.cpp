/*
 * Exercises staking and masternodes at two levels. The operations are first called directly with a
 * list, a balance they change in place and a stream for their messages; the menus are then driven
 * with typed answers. A successful operation also saves its list, so tests reload the file to see
 * what a later visit would find. Time comes from the fixed clock, and stakes are backdated against
 * it instead of waiting.
 */
#include "node/services/staking.hpp"

#include <gmock/gmock.h>

#include "node/json/record.hpp"
#include "services_fixture.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kStaker = "CV1-me";
const std::string kOther = "CV1-other";

// Start and unlock times are both derived from the age, so they keep the full lock period between
// them. A negative age puts the start in the future. Paid rewards begin at 0.
Stake stake_of(const std::string& who, std::uint64_t amount, std::int64_t locked_ago, bool active = true) {
  std::int64_t since = kServiceNow - locked_ago;
  return Stake{who, amount, since, since + STAKE_LOCK_SECONDS, 0, active};
}

class StakingTest : public ServiceTest {};

// Accrual is amount × 12 / 36'500 × days, cut down to whole coins. Days are not rounded first:
// 100'000 coins over 3.6 days give 118.36, so 118, where three whole days would give only 98.
TEST_F(StakingTest, AccrualFromTheClock) {
  struct Case {
    std::uint64_t amount;
    std::int64_t ago;
    std::uint64_t expected;
  } cases[] = {
      {1'000, 15 * kDay, 4},           // 1000 × 12/36500 × 15 = 4.93
      {1'000, 5, 0},                   // seconds old
      {100'000, 365 * kDay, 12'000},   // a year at 12 %
      {100'000, 36 * kDay / 10, 118},  // fractional days count: 3.6 days
      {1'000, -10 * kDay, 0},          // locked in the future
  };
  for (const Case& c : cases)
    EXPECT_EQ(stake_accrual(stake_of(kStaker, c.amount, c.ago), kServiceNow), c.expected);
}

TEST_F(StakingTest, CreateChecksBalanceBeforeMinimum) {
  std::ostringstream out;
  std::vector<Stake> stakes;
  std::uint64_t balance = 50;
  // An amount of 99 breaks both rules at once, so the single message printed shows which check
  // comes first.
  EXPECT_FALSE(stake_create(out, stakes, kStaker, 99, balance));
  EXPECT_THAT(out.str(), HasSubstr("❌ Solde insuffisant (50 ZPHR disponible)"));
  // The stream is shared by the calls below and keeps growing, so the absence of the minimum
  // message has to be checked before the next call prints it.
  EXPECT_THAT(out.str(), Not(HasSubstr("Minimum")));
  balance = 500;
  EXPECT_FALSE(stake_create(out, stakes, kStaker, 99, balance));
  EXPECT_THAT(out.str(), HasSubstr("❌ Minimum 100 ZPHR requis pour staker"));
  // Exactly 100 meets both limits at their edge and leaves a balance of 0.
  balance = 100;
  EXPECT_TRUE(stake_create(out, stakes, kStaker, 100, balance));
  EXPECT_EQ(balance, 0u);
  // The test never saves by itself; finding the stake here shows that creating it wrote the file.
  ASSERT_EQ(load_stakes().size(), 1u);
  EXPECT_EQ(load_stakes()[0], (Stake{kStaker, 100, kServiceNow, kServiceNow + STAKE_LOCK_SECONDS, 0, true}));
}

TEST_F(StakingTest, AClaimPaysEachDayOnce) {
  // The second owner's stake is old enough to have earned rewards, so paying or marking the wrong
  // stake would be noticed.
  save_stakes({stake_of(kStaker, 1'000, 15 * kDay), stake_of(kOther, 5'000, 40 * kDay)});
  std::uint64_t balance = 10;
  std::ostringstream out;
  std::vector<Stake> stakes = load_stakes();
  EXPECT_EQ(stake_claim_rewards(out, stakes, kStaker, balance), 4u);
  EXPECT_EQ(balance, 14u);
  EXPECT_THAT(out.str(), HasSubstr("✅ 4 ZPHR de récompenses réclamées !"));

  // A second claim the same moment finds nothing left, also after a reload of the file.
  stakes = load_stakes();
  // The stake remembers what it has paid. A claim pays the accrual minus this figure, so repeating
  // it at the same moment gives 4 - 4 = 0.
  EXPECT_EQ(stakes[0].rewards, 4u);
  EXPECT_EQ(stakes[1].rewards, 0u);  // another owner's stake is not touched
  std::ostringstream again;
  EXPECT_EQ(stake_claim_rewards(again, stakes, kStaker, balance), 0u);
  EXPECT_EQ(again.str(), "   Aucune récompense disponible\n");
  EXPECT_EQ(balance, 14u);

  // Sixteen more days: the withdrawal pays only what accrued beyond the claim.
  service_testing::set_now(kServiceNow + 16 * kDay);
  const std::uint64_t total = stake_accrual(stakes[0], kServiceNow + 16 * kDay);  // 31 days: 10.19
  ASSERT_EQ(total, 10u);
  std::ostringstream w;
  EXPECT_TRUE(stake_withdraw(w, stakes, kStaker, balance));
  // Of the 10 coins accrued, 4 were already claimed, so 6 are paid with the principal: 14 + 1'000
  // + 6 = 1'020.
  EXPECT_EQ(balance, 14u + 1'000 + 6);
  EXPECT_THAT(w.str(), HasSubstr("   Récompenses      : 6 ZPHR\n   Total reçu       : 1006 ZPHR"));
  // A withdrawn stake stays in the file as inactive instead of being erased.
  stakes = load_stakes();
  EXPECT_FALSE(stakes[0].active);
  EXPECT_EQ(stakes[0].rewards, 10u);  // everything the stake paid
}

TEST_F(StakingTest, WithdrawalRules) {
  // Shared by the three blocks, so a payout in any of them would show in the final check.
  std::uint64_t balance = 0;
  {
    // Half a day of the lock remains. The message cuts it to 0 days, yet the withdrawal is
    // refused, so the decision does not rest on the rounded figure.
    std::vector<Stake> stakes{stake_of(kStaker, 1'000, 29 * kDay + kDay / 2)};
    std::ostringstream out;
    EXPECT_FALSE(stake_withdraw(out, stakes, kStaker, balance));
    EXPECT_EQ(out.str(), "❌ Stake verrouillé encore 0 jours\n");
  }
  {
    // The first active stake decides, even when a later one is free.
    std::vector<Stake> stakes{stake_of(kStaker, 100, 2 * kDay), stake_of(kStaker, 100, 40 * kDay)};
    std::ostringstream out;
    EXPECT_FALSE(stake_withdraw(out, stakes, kStaker, balance));
    EXPECT_EQ(out.str(), "❌ Stake verrouillé encore 28 jours\n");
  }
  {
    // One stake is active but belongs to someone else, the other is the caller's but inactive.
    // Both are past the lock, so only owner and state can rule them out.
    std::vector<Stake> stakes{stake_of(kOther, 100, 40 * kDay), stake_of(kStaker, 100, 40 * kDay, false)};
    std::ostringstream out;
    EXPECT_FALSE(stake_withdraw(out, stakes, kStaker, balance));
    EXPECT_EQ(out.str(), "❌ Aucun stake actif trouvé\n");
  }
  EXPECT_EQ(balance, 0u);
}

TEST_F(StakingTest, InfoBox) {
  std::ostringstream out;
  // At 15 of 30 days the elapsed and remaining times are equal, and the reward line shows the 4
  // coins accrued so far.
  stake_info(out, stake_of(kStaker, 1'000, 15 * kDay));
  const std::string expected =
      "\n"
      "╔══════════════════════════════════════════════════════════╗\n"
      "║              💎 ZEPHYRIUM STAKING INFO                  ║\n"
      "╠══════════════════════════════════════════════════════════╣\n"
      "║  Staké        : 1000 ZPHR                                ║\n"
      "║  APY          : 12%                                      ║\n"
      "║  Récompenses  : 4 ZPHR                                   ║\n"
      "║  Staké depuis : 15 jours                                 ║\n"
      "║  Unlock dans  : 15 jours                                 ║\n"
      "║  Status       : ✅ Actif                                  ║\n"
      "╚══════════════════════════════════════════════════════════╝\n";
  EXPECT_EQ(out.str(), expected);
  std::ostringstream done;
  Stake old = stake_of(kStaker, 1'000, 40 * kDay, false);
  // Forty days accrue 13.15 coins, so 13 is the fully paid amount. The box must still show 13, not
  // the 0 left to claim.
  old.rewards = 13;
  stake_info(done, old);
  EXPECT_THAT(done.str(), HasSubstr("║  Récompenses  : 13 ZPHR "));
  EXPECT_THAT(done.str(), HasSubstr("║  Unlock dans  : ✅ Disponible maintenant "));
  EXPECT_THAT(done.str(), HasSubstr("║  Status       : ❌ Inactif "));
}

TEST_F(StakingTest, UnusableFilesAreEmptyLists) {
  // In turn: a wrong top-level type, an empty file, an entry with a mistyped address and no other
  // fields, and text that is not JSON. One bad entry is enough to make the whole list empty.
  for (const char* text : {"{}", "", "[{\"address\":1}]", "not json"}) {
    write("zephyrium_stakes.json", text);
    write("zephyrium_masternodes.json", text);
    EXPECT_TRUE(load_stakes().empty()) << text;
    EXPECT_TRUE(load_masternodes().empty()) << text;
  }
  std::filesystem::remove(path("zephyrium_stakes.json"));
  EXPECT_TRUE(load_stakes().empty());
}

TEST_F(StakingTest, MasternodeRegistrationAndDeactivation) {
  std::vector<Masternode> nodes;
  std::uint64_t balance = 999;
  std::ostringstream out;
  EXPECT_FALSE(masternode_register(out, nodes, kStaker, "1.2.3.4:8001", balance));
  EXPECT_EQ(out.str(), "❌ 1000 ZPHR requis comme collatéral\n   Ton solde : 999 ZPHR\n");
  // After the first registration 1'500 coins remain, enough for another collateral, so the second
  // refusal can only come from the rule of one active node per owner.
  balance = 2'500;
  EXPECT_TRUE(masternode_register(out, nodes, kStaker, "1.2.3.4:8001", balance));
  EXPECT_EQ(balance, 1'500u);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_THAT(nodes[0].id, ::testing::MatchesRegex("mn_[0-9a-f]{16}"));
  std::ostringstream second;
  EXPECT_FALSE(masternode_register(second, nodes, kStaker, "5.6.7.8:8001", balance));
  EXPECT_EQ(second.str(), "❌ Tu as déjà un masternode actif\n");
  EXPECT_TRUE(masternode_deactivate(out, nodes, kStaker, balance));
  // Deactivation returns the full 1'000 coins of collateral. The node itself stays in the list as
  // inactive, which no longer blocks a new registration.
  EXPECT_EQ(balance, 2'500u);
  EXPECT_TRUE(masternode_register(out, nodes, kStaker, "5.6.7.8:8001", balance));
  std::ostringstream none;
  // Both reloaded nodes belong to the first owner, so a different owner finds nothing to
  // deactivate although one of them is active.
  std::vector<Masternode> others = load_masternodes();
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].status, MasternodeStatus::Inactive);
  EXPECT_FALSE(masternode_deactivate(none, others, kOther, balance));
  EXPECT_EQ(none.str(), "❌ Aucun masternode actif trouvé\n");
}

TEST_F(StakingTest, MasternodeListShowsEveryOwner) {
  Masternode a{"mn_00000000000000aa",     kStaker, "1.2.3.4:8001", 1'000, kServiceNow - 3 * kDay, kServiceNow, 0,
               MasternodeStatus::Inactive};
  Masternode b{"mn_00000000000000bb", kOther,      "x", 1'000,
               kServiceNow,           kServiceNow, 7,   MasternodeStatus::Active};
  // One node in each state: all three get a box, but the heading counts only the active one.
  Masternode c = b;
  c.status = MasternodeStatus::Waiting;
  std::ostringstream out;
  masternode_list(out, {a, b, c});
  const std::string s = out.str();
  EXPECT_THAT(s, HasSubstr("\n🖥️  ZEPHYRIUM MASTERNODES — 1 actif(s)\n"));
  EXPECT_THAT(s, HasSubstr("║  ID         : mn_00000000000000aa                        ║\n"));
  EXPECT_THAT(s, HasSubstr("║  Status     : ❌ Inactif                                  ║\n"));
  EXPECT_THAT(s, HasSubstr("║  Status     : ⏳ En attente"));
  EXPECT_THAT(s, HasSubstr("║  Actif dep. : 3 jours "));
  EXPECT_THAT(s, HasSubstr("║  Total gagné: 7 ZPHR "));
  EXPECT_THAT(s, HasSubstr("║  Reward     : 60% des frais de chaque bloc           ║\n"));
  std::ostringstream empty;
  masternode_list(empty, {});
  // An empty list prints the heading alone, with no box.
  EXPECT_EQ(empty.str(), "\n🖥️  ZEPHYRIUM MASTERNODES — 0 actif(s)\n");
}

TEST_F(StakingTest, EntryKSessions) {
  std::uint64_t balance = 1'000;
  // The sessions below share the balance and the saved file: later ones rely on the 300 coins
  // staked here. A leading plus sign is accepted in the amount.
  std::string out = session("1\n+300\n", [&](MenuConsole& io) { run_staking_entry(io, kStaker, balance); });
  EXPECT_THAT(out, HasSubstr("💎 ZEPHYRIUM STAKING\n   Min: 100 ZPHR | APY: 12%\n"));
  EXPECT_THAT(out, HasSubstr("Simulation"));  // the stake leaves only the balance in memory
  // The two prompts stand side by side because typed answers are not echoed into the collected
  // output.
  EXPECT_THAT(out, HasSubstr("Choix : Montant (ZPHR) : ✅ 300 ZPHR stakés avec succès !"));
  EXPECT_EQ(balance, 700u);

  out = session("2\n", [&](MenuConsole& io) { run_staking_entry(io, kStaker, balance); });
  EXPECT_THAT(out, HasSubstr("║  Staké        : 300 ZPHR "));
  out = session("2\n", [&](MenuConsole& io) { run_staking_entry(io, kOther, balance); });
  EXPECT_THAT(out, HasSubstr("   Aucun stake actif\n"));
  // An amount of 0 passes the balance check, so the minimum is what refuses it.
  out = session("1\nabc\n", [&](MenuConsole& io) { run_staking_entry(io, kStaker, balance); });
  EXPECT_THAT(out, HasSubstr("❌ Minimum 100 ZPHR requis pour staker"));  // not a number: 0
  out = session("3\n", [&](MenuConsole& io) { run_staking_entry(io, kStaker, balance); });
  EXPECT_THAT(out, HasSubstr("   Aucune récompense disponible"));
  out = session("4\n", [&](MenuConsole& io) { run_staking_entry(io, kStaker, balance); });
  EXPECT_THAT(out, HasSubstr("❌ Stake verrouillé encore 30 jours"));
  out = session("9\n", [&](MenuConsole& io) { run_staking_entry(io, kStaker, balance); });
  EXPECT_THAT(out, HasSubstr("Choix : ❌ Invalide\n"));
  out = session("", [&](MenuConsole& io) { run_staking_entry(io, kStaker, balance); });
  EXPECT_THAT(out, HasSubstr("Choix : ❌ Invalide\n"));  // end of input
  // Only the first session moved coins: 1'000 - 300 = 700.
  EXPECT_EQ(balance, 700u);
}

TEST_F(StakingTest, EntryMSessions) {
  std::uint64_t balance = 1'200;
  std::string out =
      session("1\n  10.0.0.1:9000 \n", [&](MenuConsole& io) { run_masternode_entry(io, kStaker, balance); });
  EXPECT_THAT(
      out, HasSubstr("🖥️  ZEPHYRIUM MASTERNODE\n   Collatéral : 1000 ZPHR | Reward : 60% des frais\n"));
  EXPECT_THAT(out, HasSubstr("Simulation"));
  EXPECT_THAT(out, HasSubstr("✅ Masternode enregistré !"));
  EXPECT_EQ(balance, 200u);
  // The spaces typed around the address are gone. Using at() makes an empty list fail with an
  // exception instead of reading past the end.
  EXPECT_EQ(load_masternodes().at(0).address, "10.0.0.1:9000");
  out = session("2\n", [&](MenuConsole& io) { run_masternode_entry(io, kStaker, balance); });
  EXPECT_THAT(out, HasSubstr("— 1 actif(s)"));
  out = session("3\n", [&](MenuConsole& io) { run_masternode_entry(io, kStaker, balance); });
  EXPECT_THAT(out, HasSubstr("✅ Masternode désactivé\n   1000 ZPHR collatéral récupéré\n"));
  EXPECT_EQ(balance, 1'200u);
  out = session("x\n", [&](MenuConsole& io) { run_masternode_entry(io, kStaker, balance); });
  EXPECT_THAT(out, HasSubstr("❌ Invalide\n"));
}

}  // namespace
}  // namespace corvane::testing
