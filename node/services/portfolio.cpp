/*
 * Keeps one list of asset balances per wallet address and values it with a price table passed in
 * by the caller. A visit loads the list, overwrites the ZPHR amount with the wallet's balance,
 * saves, then prints, so file and screen show the same amounts. Symbols are matched by exact text,
 * and one without a price counts as worth nothing instead of causing an error.
 */
#include "node/services/portfolio.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <ostream>

#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/services/service_file.hpp"

namespace corvane {

namespace {

// Letters and digits in the Unicode sense. Account addresses are ASCII; any other character is
// looked up in the C library's Unicode tables (the C.UTF-8 locale, whatever the process's own).
bool letter_or_digit(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  // Created once on first use and kept for the life of the process. If the locale cannot be opened
  // the handle stays null, and characters beyond ASCII then count as neither letter nor digit.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8 != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

double price_of(const PriceTable& prices, std::string_view symbol) {
  if (symbol == "ZPHR") return prices.zphr;
  if (symbol == "BTC") return prices.btc;
  if (symbol == "ETH") return prices.eth;
  if (symbol == "BNB") return prices.bnb;
  if (symbol == "USDT") return 1.0;
  // Zero doubles as the mark for an unknown symbol, which the two conversions test for.
  return 0.0;
}

CryptoBalance asset(std::string symbol, std::string name, std::string_view icon) {
  return CryptoBalance{std::move(symbol), std::move(name), FiniteAmount{}, std::string(icon)};
}

}  // namespace

// Walks the address one UTF-8 character at a time and keeps the first 16 letters or digits, so
// slashes, dots and spaces never enter the file name. Addresses that agree in those 16 characters
// share a file, and an address without any gives "portfolio_.json".
std::filesystem::path portfolio_path(std::string_view address) {
  std::string kept;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < address.size() && count < 16) {
    auto lead = static_cast<unsigned char>(address[i]);
    // The lead byte alone decides the length; continuation bytes are not validated.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps a sequence cut off by the end of the address from reading past it.
    if (i + len > address.size()) len = address.size() - i;
    std::string_view piece = address.substr(i, len);
    char32_t cp = lead;
    if (len > 1) {
      // Strips the length bits of the lead byte, then appends six bits per following byte. For é,
      // bytes C3 A9: C3 & 1F is 03, shifted to C0, and joined with 29 gives E9.
      cp = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(piece[k]) & 0x3F);
    }
    if (letter_or_digit(cp)) {
      kept += piece;
      ++count;
    }
    i += len;
  }
  return data_dir() / ("portfolio_" + kept + ".json");
}

// The order here is the order of the rows on screen once the file has been created from it.
Portfolio default_portfolio(const std::string& address) {
  Portfolio p;
  p.address = address;
  p.balances.push_back(asset("ZPHR", "Zephyrium", ZPHR_ICON));
  p.balances.push_back(asset("BTC", "Bitcoin", "₿"));
  p.balances.push_back(asset("ETH", "Ethereum", "Ξ"));
  p.balances.push_back(asset("USDT", "Tether", "💵"));
  p.balances.push_back(asset("BNB", "BNB", "🔶"));
  return p;
}

Portfolio load_portfolio(const std::string& address) {
  auto loaded = load_service_value<Portfolio>(portfolio_path(address));
  // The default is only returned, not written; it reaches the disk with the next save_portfolio.
  if (!loaded) return default_portfolio(address);
  return std::move(*loaded);
}

std::optional<std::filesystem::path> save_portfolio(const Portfolio& portfolio) {
  return save_service_value(portfolio_path(portfolio.address), portfolio, true);
}

double asset_to_usd(const PriceTable& prices, double amount, std::string_view symbol) {
  if (symbol == "USDT") return amount;
  double price = price_of(prices, symbol);
  // With the default table 2 ETH give 6400 dollars. The zero test returns a plain 0 even for an
  // infinite amount, where the product would be NaN.
  return price == 0.0 ? 0.0 : amount * price;
}

double usd_to_asset(const PriceTable& prices, double usd, std::string_view symbol) {
  if (symbol == "USDT") return usd;
  double price = price_of(prices, symbol);
  // Without the zero test an unknown symbol would divide by zero. At 0.01 per ZPHR, 100 dollars
  // give about 10000.
  return price == 0.0 ? 0.0 : usd / price;
}

void set_first_amount(Portfolio& portfolio, std::string_view symbol, double amount) {
  for (CryptoBalance& b : portfolio.balances) {
    // Only the first matching row is changed, and the function returns there even if the amount
    // was refused. A symbol that is not in the list adds no row.
    if (b.symbol != symbol) continue;
    if (auto a = FiniteAmount::make(amount)) b.amount = *a;
    return;
  }
}

void show_portfolio(std::ostream& out, const Portfolio& portfolio, const PriceTable& prices) {
  // Negative zero is the neutral start of a floating-point sum: adding 0.0 to it gives 0.0. With
  // no rows at all the sign remains.
  double total = -0.0;
  for (const CryptoBalance& b : portfolio.balances) total += price_of(prices, b.symbol) * b.amount.value();
  out << "\n" << kFrameTop << "\n";
  out << "║              💼 MON PORTFOLIO CRYPTO                    ║\n";
  out << kFrameMiddle << "\n";
  out << "║  Valeur totale : " << pad_right(fmt::format("${:.2f} USD", total), 40) << " ║\n";
  out << kFrameMiddle << "\n";
  out << "║  " << pad_right("Icon", 4) << " " << pad_right("Crypto", 10) << " " << pad_right("Solde", 18)
      << " " << pad_right("Valeur USD", 18) << " ║\n";
  out << kFrameMiddle << "\n";
  for (const CryptoBalance& b : portfolio.balances) {
    double amount = b.amount.value();
    // ZPHR is counted in whole coins and shown without decimals, the other assets with six.
    std::string amount_text =
        b.symbol == "ZPHR" ? fmt::format("{:.0f}", amount) : fmt::format("{:.6f}", amount);
    std::string value_text = fmt::format("${:.2f}", price_of(prices, b.symbol) * amount);
    out << "║  " << b.icon << " " << pad_right(b.symbol, 8) << " " << pad_right(amount_text, 18) << " "
        << pad_right(value_text, 18) << " ║\n";
  }
  out << kFrameMiddle << "\n";
  out << "║  Prix marché :                                           ║\n";
  out << "║  " << ZPHR_ICON << " ZPHR  = $" << pad_right(fmt::format("{:.4f}", prices.zphr), 46) << " ║\n";
  out << "║  ₿  BTC   = $" << pad_right(fmt::format("{:.0f}", prices.btc), 46) << " ║\n";
  out << "║  Ξ  ETH   = $" << pad_right(fmt::format("{:.0f}", prices.eth), 46) << " ║\n";
  out << "║  🔶 BNB   = $" << pad_right(fmt::format("{:.0f}", prices.bnb), 46) << " ║\n";
  out << kFrameBottom << "\n";
}

void run_portfolio_entry(std::ostream& out, const std::string& address, std::uint64_t balance,
                         const PriceTable& prices) {
  Portfolio portfolio = load_portfolio(address);
  // A double represents integers exactly up to 2^53; a larger balance is rounded to the nearest
  // representable value.
  set_first_amount(portfolio, "ZPHR", static_cast<double>(balance));
  // The file name comes from the address stored in the portfolio, not from the parameter; the two
  // are equal for a default portfolio.
  tell_kept_aside(out, save_portfolio(portfolio));
  show_portfolio(out, portfolio, prices);
}

}  // namespace corvane
