/*
 * Drives the governance menu with typed answers and checks two results: the screen it prints and
 * the proposals read back from the data directory. That file is the only state carried from one
 * visit to the next, so consecutive visits in a test build on each other and their order matters.
 * Most scenes are prepared by saving a list first; a missing file stands for the built-in
 * proposals.
 */
#include "node/services/governance.hpp"

#include <gmock/gmock.h>

#include "services_fixture.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

const std::string kMe = "CV1-me";

class GovernanceTest : public ServiceTest {
 protected:
  // The first line of the answers picks the menu choice and the rest feed its prompts. The balance
  // is given afresh on each call, so a visit's effect has to be looked for in the saved file.
  std::string entry(const std::string& answers, std::uint64_t balance, const std::string& who = kMe) {
    return session(answers, [&](MenuConsole& io) { run_governance_entry(io, who, balance); });
  }
};

TEST_F(GovernanceTest, WithoutAFileTheBuiltInProposalsAreListed) {
  std::vector<Proposal> built = load_governance();
  ASSERT_EQ(built.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(built[i].id, i + 1);
    EXPECT_EQ(built[i].proposer, "genesis");
    EXPECT_EQ(built[i].created_at, kServiceNow);
    // 604'800 seconds is 7 × 86'400, a voting period of seven days from the fixed clock.
    EXPECT_EQ(built[i].expires_at, kServiceNow + 604'800);
    EXPECT_EQ(built[i].status, ProposalStatus::Active);
  }
  EXPECT_EQ(built[1].description, "Difficulté 4 → 3 pour accélérer les blocs");
  const std::string out = entry("1\n", 0);
  EXPECT_THAT(out, HasSubstr("🗳️  ZEPHYRIUM GOUVERNANCE — 3 proposition(s)\n"));
  // Compared as one string, so padding and line order count too. With no votes the total is 0 and
  // the share must still print as 0%.
  const std::string box =
      "\n"
      "╔══════════════════════════════════════════════════════════╗\n"
      "║  🗳️  PROPOSITION #1                                                 ║\n"
      "╠══════════════════════════════════════════════════════════╣\n"
      "║  Titre    : Augmenter la taille des blocs                ║\n"
      "║  Catégorie: Technique                                    ║\n"
      "║  Status   : 🟢 Active                                     ║\n"
      "╠══════════════════════════════════════════════════════════╣\n"
      "║  ✅ Oui   : 0 ZPHR (0%)                                  ║\n"
      "║  ❌ Non   : 0 ZPHR                                       ║\n"
      "║  Total    : 0 ZPHR                                       ║\n"
      "║  Votants  : 0                                            ║\n"
      "╚══════════════════════════════════════════════════════════╝\n";
  EXPECT_THAT(out, HasSubstr(box));
  EXPECT_FALSE(std::filesystem::exists(path("zephyrium_governance.json")));  // reading writes nothing

  // The first vote writes the file with the built-in proposals.
  EXPECT_THAT(entry("2\n1\n", 50), HasSubstr("✅ Vote enregistré !"));
  std::vector<Proposal> saved = load_governance();
  ASSERT_EQ(saved.size(), 3u);
  ASSERT_EQ(saved[1].votes.size(), 0u);
  ASSERT_EQ(saved[0].votes.size(), 1u);
  // The answers end after the proposal number, so the choice is read from exhausted input and
  // counts as an abstention. Its weight is the balance of 50 handed to that visit.
  EXPECT_EQ(saved[0].votes[0], (Vote{kMe, VoteChoice::Abstain, 50, kServiceNow}));
}

TEST_F(GovernanceTest, VoteRulesInOrder) {
  std::vector<Proposal> list = default_proposals();
  list[2].status = ProposalStatus::Passed;
  // Each proposal gets one state: number 3 is closed, number 2 ended a second ago, and number 1
  // ends exactly now, which still admits a vote.
  list[1].expires_at = kServiceNow - 1;
  list[0].expires_at = kServiceNow;
  save_governance(list);
  struct Case {
    std::string answers;
    std::uint64_t balance;
    std::string expected;
  } cases[] = {
      {"77\n1\n", 9, "❌ Minimum 10 ZPHR requis pour voter\n"},  // before the look-up
      {"77\n1\n", 10, "❌ Proposition #77 non trouvée\n"},
      {"\n1\n", 10, "❌ Proposition #0 non trouvée\n"},
      {"3\n1\n", 10, "❌ Proposition fermée\n"},
      {"2\n1\n", 10, "❌ Proposition expirée\n"},  // one second past
      {"+1\n1\n", 10, "✅ Vote enregistré !\n"},   // expiring right now
      {"1\n2\n", 500, "❌ Tu as déjà voté pour cette proposition\n"},
  };
  // The cases share one file and must run in this order: the sixth stores the vote that makes the
  // seventh a duplicate. A blank number is read as 0, and a leading plus sign is accepted.
  for (const Case& c : cases)
    EXPECT_THAT(entry("2\n" + c.answers, c.balance), HasSubstr(c.expected)) << c.answers;
  std::vector<Proposal> saved = load_governance();
  EXPECT_EQ(saved[1].status, ProposalStatus::Active);  // found expired in memory only
  // The refused second vote, cast with a balance of 500, neither adds an entry nor replaces the
  // first one.
  ASSERT_EQ(saved[0].votes.size(), 1u);
  EXPECT_EQ(saved[0].votes[0].choice, VoteChoice::Yes);
  EXPECT_EQ(saved[0].votes[0].weight, 10u);  // the balance when it was cast
}

TEST_F(GovernanceTest, Tallies) {
  std::vector<Proposal> list{new_proposal(1, std::string(60, 'T'), "d", "me", "c"),
                             new_proposal(2, "a", "", "", "")};
  // Abstentions count in the total: 30 + 50 + 20 = 100, so Yes has 30%. Without them it would be
  // 30 of 80.
  list[0].votes = {
      {"a", VoteChoice::Yes, 30, 0}, {"b", VoteChoice::No, 50, 0}, {"c", VoteChoice::Abstain, 20, 0}};
  list[1].votes = {{"a", VoteChoice::Abstain, 7, 0}, {"b", VoteChoice::Abstain, 8, 0}};
  save_governance(list);
  const std::string out = entry("1\n", 0);
  // The title cell holds 44 characters, so the last 16 of the 60 are cut and the right border
  // stays in place.
  EXPECT_THAT(out, HasSubstr("║  Titre    : " + std::string(44, 'T') + " ║\n"));
  EXPECT_THAT(out, HasSubstr("║  ✅ Oui   : 30 ZPHR (30%)  "));
  EXPECT_THAT(out, HasSubstr("║  ❌ Non   : 50 ZPHR  "));
  EXPECT_THAT(out, HasSubstr("║  Total    : 100 ZPHR  "));
  EXPECT_THAT(out, HasSubstr("║  Votants  : 3  "));
  EXPECT_THAT(out, HasSubstr("║  ✅ Oui   : 0 ZPHR (0%)  "));  // abstentions only
  EXPECT_THAT(out, HasSubstr("║  Total    : 15 ZPHR  "));
}

TEST_F(GovernanceTest, Creation) {
  // An existing empty list is kept as it is and does not bring the built-in proposals back, so the
  // first one created gets number 1.
  write("zephyrium_governance.json", "[]");
  EXPECT_TRUE(load_governance().empty());
  EXPECT_THAT(entry("3\n Titre \nDesc\nCat\n", 99),
              HasSubstr("❌ Minimum 100 ZPHR requis pour créer une proposition\n"));
  EXPECT_THAT(entry("3\n Titre \nDesc\nCat\n", 100), HasSubstr("✅ Proposition #1 créée !\n"));
  std::vector<Proposal> saved = load_governance();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].title, "Titre");
  EXPECT_EQ(saved[0].proposer, kMe);
  EXPECT_EQ(saved[0].expires_at, kServiceNow + 604'800);

  // Identifiers 1 and 3: the next one is the count plus one, and a vote on 3 reaches the first 3.
  std::vector<Proposal> gap{new_proposal(1, "a", "", "", ""), new_proposal(3, "b", "", "", "")};
  save_governance(gap);
  EXPECT_THAT(entry("3\nc\n\n\n", 100), HasSubstr("✅ Proposition #3 créée !\n"));
  EXPECT_THAT(entry("2\n3\n1\n", 100), HasSubstr("✅ Vote enregistré !"));
  saved = load_governance();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[1].votes.size(), 1u);
  EXPECT_EQ(saved[2].votes.size(), 0u);
  EXPECT_THAT(entry("4\n", 100), HasSubstr("❌ Invalide\n"));
}

}  // namespace
}  // namespace corvane::testing
