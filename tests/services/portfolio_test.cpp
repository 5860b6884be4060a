/*
 * Covers how a portfolio is named on disk, converted to dollars, drawn and brought in line with
 * the coin balance. Expected amounts follow from the default price table, so changing a default
 * price breaks the conversion and screen checks. The last test runs the whole visit: load,
 * overwrite the coin amount, show, then save under the address held in the portfolio.
 */
#include "node/services/portfolio.hpp"

#include <gmock/gmock.h>

#include "node/services/swap.hpp"
#include "services_fixture.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

const std::string kOwner = "CV1-abcd-1234";

class PortfolioTest : public ServiceTest {
 protected:
  PriceTable prices;
};

TEST_F(PortfolioTest, FileNames) {
  EXPECT_EQ(portfolio_path(kOwner).filename(), "portfolio_CV1abcd1234.json");
  // Characters are filtered first and the result is then cut to 16. Cutting first would spend one
  // place on the dash and lose the final "c".
  EXPECT_EQ(portfolio_path("CV1-0123456789abcdefXYZ").filename(), "portfolio_CV10123456789abc.json");
  // Underscore, dash, space and punctuation are dropped, but an accented letter stays, so the
  // filter is not limited to ASCII.
  EXPECT_EQ(portfolio_path("a_b-c é!").filename(), "portfolio_abcé.json");
  EXPECT_EQ(portfolio_path("").filename(), "portfolio_.json");
}

TEST_F(PortfolioTest, DefaultsAndConversions) {
  Portfolio p = load_portfolio(kOwner);
  EXPECT_EQ(p, default_portfolio(kOwner));
  ASSERT_EQ(p.balances.size(), 5u);
  const char* symbols[] = {"ZPHR", "BTC", "ETH", "USDT", "BNB"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(p.balances[i].symbol, symbols[i]);
    EXPECT_EQ(p.balances[i].amount.value(), 0.0);
  }
  // The size is in bytes: the coin symbol takes four in UTF-8, so an added variation selector
  // would show up here.
  EXPECT_EQ(p.balances[0].icon.size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(portfolio_path(kOwner)));  // nothing written by a load

  // The same number is used in both directions, as an amount of the asset and as dollars. For ETH,
  // 2 coins are worth 6'400 dollars, and 2 dollars buy 2 / 3'200 coins. Symbols are
  // case-sensitive, and an unknown one gives 0 both ways.
  struct Case {
    double in;
    const char* symbol;
    double usd;
    double back;
  } cases[] = {
      {100.0, "BTC", 100.0 * 94'000, 100.0 / 94'000},
      {2.0, "ETH", 6'400.0, 2.0 / 3'200},
      {3.0, "BNB", 1'800.0, 3.0 / 600},
      {1'000.0, "ZPHR", 1'000.0 * 0.01, 1'000.0 / 0.01},
      {5.0, "USDT", 5.0, 5.0},
      {5.0, "usdt", 0.0, 0.0},
      {5.0, "DOGE", 0.0, 0.0},
  };
  for (const Case& c : cases) {
    // Equality is exact, so the conversion has to multiply or divide by the price directly; going
    // through a reciprocal could round differently.
    EXPECT_EQ(asset_to_usd(prices, c.in, c.symbol), c.usd) << c.symbol;
    EXPECT_EQ(usd_to_asset(prices, c.in, c.symbol), c.back) << c.symbol;
  }
}

TEST_F(PortfolioTest, Screen) {
  Portfolio p = default_portfolio(kOwner);
  // 1'234 coins at 0.01 make 12.34 dollars and half a bitcoin makes 47'000, together the 47'012.34
  // in the heading. The coin amount prints whole, the others with six decimals.
  set_first_amount(p, "ZPHR", 1'234);
  p.balances[1].amount = *FiniteAmount::make(0.5);
  std::ostringstream out;
  show_portfolio(out, p, prices);
  const std::string expected =
      "\n"
      "╔══════════════════════════════════════════════════════════╗\n"
      "║              💼 MON PORTFOLIO CRYPTO                    ║\n"
      "╠══════════════════════════════════════════════════════════╣\n"
      "║  Valeur totale : $47012.34 USD                            ║\n"
      "╠══════════════════════════════════════════════════════════╣\n"
      "║  Icon Crypto     Solde              Valeur USD         ║\n"
      "╠══════════════════════════════════════════════════════════╣\n"
      "║  🪙 ZPHR     1234               $12.34             ║\n"
      "║  ₿ BTC      0.500000           $47000.00          ║\n"
      "║  Ξ ETH      0.000000           $0.00              ║\n"
      "║  💵 USDT     0.000000           $0.00              ║\n"
      "║  🔶 BNB      0.000000           $0.00              ║\n"
      "╠══════════════════════════════════════════════════════════╣\n"
      "║  Prix marché :                                           ║\n"
      "║  🪙 ZPHR  = $0.0100                                         ║\n"
      "║  ₿  BTC   = $94000                                          ║\n"
      "║  Ξ  ETH   = $3200                                           ║\n"
      "║  🔶 BNB   = $600                                            ║\n"
      "╚══════════════════════════════════════════════════════════╝\n";
  EXPECT_EQ(out.str(), expected);

  std::ostringstream empty;
  // With no balances the total is a negative zero, which equals 0 but prints with its sign.
  show_portfolio(empty, Portfolio{kOwner, {}}, prices);
  EXPECT_THAT(empty.str(), HasSubstr("║  Valeur totale : $-0.00 USD "));
}

TEST_F(PortfolioTest, EntryPFollowsTheBalanceAndKeepsTheFilesOwnAddress) {
  std::ostringstream out;
  run_portfolio_entry(out, kOwner, 250, prices);
  EXPECT_THAT(out.str(), HasSubstr("║  🪙 ZPHR     250 "));
  Portfolio saved = load_portfolio(kOwner);
  EXPECT_EQ(saved.balances[0].amount.value(), 250.0);
  // The mask removes special mode bits; what remains must be exactly read and write for the owner.
  EXPECT_EQ(std::filesystem::status(portfolio_path(kOwner)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A file holding another address is shown as it is and saved under that address's name.
  Portfolio foreign = default_portfolio("CV1-zzzz");
  // A second ZPHR entry shows that only the first one follows the coin balance.
  foreign.balances.push_back(CryptoBalance{"ZPHR", "second", *FiniteAmount::make(9), "x"});
  write(portfolio_path(kOwner).filename().string(), json::to_pretty(foreign));
  std::ostringstream again;
  run_portfolio_entry(again, kOwner, 40, prices);
  EXPECT_THAT(again.str(), HasSubstr("║  x ZPHR     9 "));  // a later ZPHR balance keeps its amount
  Portfolio moved = load_portfolio("CV1-zzzz");
  EXPECT_EQ(moved.address, "CV1-zzzz");
  // The amount is the real proof of the save: a missing file would also load with the address
  // "CV1-zzzz", but with a zero balance.
  EXPECT_EQ(moved.balances[0].amount.value(), 40.0);
}

}  // namespace
}  // namespace corvane::testing
