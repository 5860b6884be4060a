/*
 * Runs the swap dialog from menu choice to receipt and checks the three places a swap must keep in
 * step: the wallet history, the balance in memory and the saved portfolio. The history is a fake
 * reached through the ledger's callbacks, so entries can be inspected directly. Tests set the
 * fake's starting amount and the balance to the same value, since the dialog receives both.
 */
#include "node/services/swap.hpp"

#include <gmock/gmock.h>

#include "services_fixture.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kSwapper = "CV1-swapper";

// The wallet's history as the dialog sees it: entries in memory, balance = received - sent.
struct FakeHistory {
  struct Entry {
    bool sent;
    std::string id;
    std::uint64_t coins;
    std::string address;
  };
  std::vector<Entry> entries;
  // Coins held before the dialog starts, without needing an entry for them.
  std::uint64_t base = 0;
  // The callbacks capture this object by pointer, so it must outlive the ledger it returns.
  SwapLedger ledger() {
    SwapLedger l;
    l.record_sent = [this](const std::string& id, std::uint64_t c, const std::string& a) {
      entries.push_back({true, id, c, a});
    };
    l.record_received = [this](const std::string& id, std::uint64_t c, const std::string& a) {
      entries.push_back({false, id, c, a});
    };
    l.available_balance = [this] {
      std::int64_t b = static_cast<std::int64_t>(base);
      // The two arms mix signed and unsigned, so the addition is done modulo 2^64; stored back in
      // the signed total, a sent amount still subtracts correctly.
      for (const Entry& e : entries) b += e.sent ? -static_cast<std::int64_t>(e.coins) : e.coins;
      // More sent than received leaves a negative sum, which is reported as 0 instead of wrapping
      // to a huge balance.
      return b < 0 ? 0u : static_cast<std::uint64_t>(b);
    };
    return l;
  }
};

class SwapTest : public ServiceTest {
 protected:
  std::string swap(const std::string& answers) {
    SwapLedger ledger = history.ledger();
    return session(answers, [&](MenuConsole& io) { run_swap_entry(io, kSwapper, balance, prices, ledger); });
  }
  // Loads, changes and saves, so the dialog finds the amount in the file. A symbol the portfolio
  // lacks changes nothing.
  void holding(const char* symbol, double amount) {
    Portfolio p = load_portfolio(kSwapper);
    for (auto& b : p.balances)
      if (b.symbol == symbol) b.amount = *FiniteAmount::make(amount);
    save_portfolio(p);
  }
  double amount_of(const char* symbol) {
    for (const auto& b : load_portfolio(kSwapper).balances)
      if (b.symbol == symbol) return b.amount.value();
    // No holding here is negative, so -1 tells a missing asset from an empty one.
    return -1;
  }
  PriceTable prices;
  FakeHistory history;
  std::uint64_t balance = 0;
};

TEST_F(SwapTest, HundredCoinsToBitcoin) {
  history.base = balance = 1'000;
  // 100 coins are worth 1 dollar. The 0.3% fee takes 0.003, and 0.997 / 94'000 is about 0.0000106
  // BTC, shown as 0.000011. The rate for a single coin is too small for six decimals and prints as
  // zero.
  const std::string out = swap("1\n100\no\n");
  EXPECT_THAT(out, HasSubstr("\n💰 Ton solde ZPHR : 1000.000000\n"));
  EXPECT_THAT(out, HasSubstr("Montant ZPHR à échanger : "));
  EXPECT_THAT(out, HasSubstr("║  Tu donnes  : 100.000000 ZPHR                             ║\n"));
  EXPECT_THAT(out, HasSubstr("║  Tu reçois  : 0.000011 BTC                                ║\n"));
  EXPECT_THAT(out, HasSubstr("║  Valeur USD : $1.0000 "));
  EXPECT_THAT(out, HasSubstr("║  Frais      : $0.0030 (0.3%) "));
  EXPECT_THAT(out, HasSubstr("║  Taux       : 1 ZPHR = 0.000000 BTC "));
  EXPECT_THAT(out, HasSubstr("║                  ✅ SWAP RÉUSSI                         ║"));
  ASSERT_EQ(history.entries.size(), 1u);
  EXPECT_TRUE(history.entries[0].sent);
  EXPECT_EQ(history.entries[0].coins, 100u);
  EXPECT_EQ(history.entries[0].address, "swap_to_BTC");
  EXPECT_THAT(history.entries[0].id, ::testing::MatchesRegex("swap_[0-9a-f]{16}"));
  EXPECT_THAT(out, HasSubstr("║  TX ID      : " + history.entries[0].id));
  EXPECT_EQ(balance, 900u);
  EXPECT_EQ(amount_of("ZPHR"), 900.0);
  // The saved amount is checked beyond the six decimals of the screen, with a tolerance far below
  // the value itself.
  EXPECT_NEAR(amount_of("BTC"), 0.997 / 94'000, 1e-15);
  EXPECT_THAT(out, HasSubstr("\n📊 Portfolio mis à jour :\n"));
}

TEST_F(SwapTest, TetherToCoins) {
  holding("USDT", 80);
  // From 50 dollars the fee takes 0.15, and 49.85 / 0.01 gives 4'985 coins. The fee comes out of
  // what is received, so the holding drops by the full 50. A capital O confirms as well.
  const std::string out = swap("7\n50\nO\n");
  EXPECT_THAT(out, HasSubstr("║  Tu reçois  : 4985.000000 ZPHR "));
  EXPECT_THAT(out, HasSubstr("║  Frais      : $0.1500 (0.3%) "));
  ASSERT_EQ(history.entries.size(), 1u);
  EXPECT_FALSE(history.entries[0].sent);
  EXPECT_EQ(history.entries[0].coins, 4'985u);
  EXPECT_EQ(history.entries[0].address, "swap_from_USDT");
  EXPECT_EQ(balance, 4'985u);
  EXPECT_EQ(amount_of("USDT"), 30.0);
  EXPECT_EQ(amount_of("ZPHR"), 4'985.0);
}

TEST_F(SwapTest, FractionsLeaveThePortfolioToTheHistory) {
  history.base = balance = 20;
  swap("1\n10.9\no\n");
  ASSERT_EQ(history.entries.size(), 1u);
  // The history holds whole coins, so 10.9 is recorded as 10 and the balance falls by 10.
  EXPECT_EQ(history.entries[0].coins, 10u);
  EXPECT_EQ(balance, 10u);
  EXPECT_EQ(amount_of("ZPHR"), 10.0);  // 20 - 10.9, then reset to the history's balance
}

TEST_F(SwapTest, RefusalsAndCancellations) {
  history.base = balance = 50;
  // The cases fail at successive stages: menu choice, empty holding, amount, confirmation, then
  // the balance. Only "o" confirms, not "oui". The last two amounts are the smallest positive
  // double and one beyond its range.
  struct Case {
    std::string answers;
    std::string expected;
  } cases[] = {
      {"9\n", "Choix (1-8) : ❌ Choix invalide\n"},
      {"12\n", "❌ Choix invalide\n"},
      {"\n", "❌ Choix invalide\n"},
      {"5\n", "\n💰 Ton solde BTC : 0.000000\n\n❌ Solde BTC insuffisant\n"},
      {"1\n0\n", "❌ Montant invalide\n"},
      {"1\n-3\n", "❌ Montant invalide\n"},
      {"1\nabc\n", "❌ Montant invalide\n"},
      {"1\n10\noui\n", "❌ Swap annulé\n"},
      {"1\n10\n\n", "❌ Swap annulé\n"},
      {"1\n60\no\n", "❌ Solde insuffisant\n   ZPHR disponible : 50.000000\n❌ Swap échoué\n"},
      {"1\n5e-324\n", "❌ Montant invalide\n"},
      {"1\n1e400\n", "❌ Montant invalide\n"},
  };
  for (const Case& c : cases) {
    const std::string out = swap(c.answers);
    EXPECT_THAT(out, HasSubstr(c.expected)) << c.answers;
    EXPECT_THAT(out, Not(HasSubstr("SWAP RÉUSSI"))) << c.answers;
  }
  // No refusal may leave a trace, which is also why the cases can share one starting balance of
  // 50.
  EXPECT_TRUE(history.entries.empty());
  EXPECT_EQ(balance, 50u);
  EXPECT_THAT(swap("1\n60\no\n"), HasSubstr("DEVIS SWAP"));  // too much passes the quote
}

TEST_F(SwapTest, PortfolioWithoutTheAsset) {
  Portfolio p = default_portfolio(kSwapper);
  // Bitcoin is second in the default list. Without its entry, the holding is treated as 0.
  p.balances.erase(p.balances.begin() + 1);  // no BTC
  save_portfolio(p);
  history.base = balance = 100;
  EXPECT_THAT(swap("5\n"), HasSubstr("❌ Solde BTC insuffisant\n"));
  // Giving coins for an asset the portfolio lacks still debits them; nothing is credited.
  EXPECT_THAT(swap("1\n10\no\n"), HasSubstr("SWAP RÉUSSI"));
  EXPECT_EQ(balance, 90u);
}

TEST(SwapUnits, WholeCoins) {
  // Fractions are dropped, negative and NaN amounts become 0, and too large ones stop at the
  // maximum. Converting such values directly would be undefined behaviour in C++.
  EXPECT_EQ(whole_coins(10.9), 10u);
  EXPECT_EQ(whole_coins(-1.0), 0u);
  EXPECT_EQ(whole_coins(std::nan("")), 0u);
  EXPECT_EQ(whole_coins(1e30), UINT64_MAX);
}

}  // namespace
}  // namespace corvane::testing
