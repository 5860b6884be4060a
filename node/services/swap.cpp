/*
 * Runs one swap as a single console dialog: load the portfolio, pick a pair, type an amount, show
 * a quote, confirm, move the amounts, report. The coin's portfolio amount only mirrors the
 * wallet's balance. It is overwritten from that balance at the start and again at the end, so the
 * ledger callbacks decide what the coin is worth after a swap. Every refusal prints a message and
 * returns before an amount is moved.
 */
#include "node/services/swap.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

#include "node/common/unicode_text.hpp"
#include "platform/random.hpp"

namespace corvane {

namespace {

struct Pair {
  std::string_view from;
  std::string_view to;
};
// The order is that of the printed menu: the typed digit less one is the index, so "6" picks entry
// 5, ETH to ZPHR. A new pair also needs a menu line and a wider range check. Each pair has ZPHR on
// exactly one side, which the history step at the end relies on.
constexpr std::array<Pair, 8> kPairs = {{{"ZPHR", "BTC"},
                                         {"ZPHR", "ETH"},
                                         {"ZPHR", "USDT"},
                                         {"ZPHR", "BNB"},
                                         {"BTC", "ZPHR"},
                                         {"ETH", "ZPHR"},
                                         {"USDT", "ZPHR"},
                                         {"BNB", "ZPHR"}}};

// The first entry wins when a symbol occurs twice. The pointer leads into the portfolio itself, so
// a write through it changes the portfolio and it must not outlive a change to the list.
CryptoBalance* first_balance(Portfolio& p, std::string_view symbol) {
  for (CryptoBalance& b : p.balances)
    if (b.symbol == symbol) return &b;
  return nullptr;
}

// An asset the portfolio does not list counts as 0, which the dialog then refuses as an
// insufficient balance.
double balance_of(Portfolio& p, std::string_view symbol) {
  CryptoBalance* b = first_balance(p, symbol);
  return b ? b->amount.value() : 0.0;
}

// A decimal floating-point number, with an optional leading sign ("inf" and "nan" included).
std::optional<double> parse_decimal(std::string_view text) {
  // std::from_chars takes a minus but no plus, so the plus is removed by hand. The second sign
  // test is needed because "+-5" would otherwise be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must use up the whole text: "1,5" stops at the comma and is refused, not read as 1.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Only the value is padded, so the labels must share one width (13 columns here) for the rows to
// line up.
void line(std::ostream& out, std::string_view label, std::string_view value) {
  out << "║  " << label << pad_right(value, 43) << " ║\n";
}

struct Quote {
  double usd = 0;
  double fee = 0;
  double received = 0;
};

Quote quote(const PriceTable& prices, double amount, std::string_view from, std::string_view to) {
  Quote q;
  q.usd = asset_to_usd(prices, amount, from);
  q.fee = SWAP_FEE_RATE * q.usd;
  q.received = usd_to_asset(prices, q.usd - q.fee, to);
  return q;
}

void print_menu(std::ostream& out) {
  const std::string bar = repeat_text("─", 34);
  out << "\n┌" << bar << "┐\n";
  out << "│  1. ZPHR → BTC                  │\n";
  out << "│  2. ZPHR → ETH                  │\n";
  out << "│  3. ZPHR → USDT                 │\n";
  out << "│  4. ZPHR → BNB                  │\n";
  out << "│  5. BTC  → ZPHR                 │\n";
  out << "│  6. ETH  → ZPHR                 │\n";
  out << "│  7. USDT → ZPHR                 │\n";
  out << "│  8. BNB  → ZPHR                 │\n";
  out << "└" << bar << "┘\n";
}

}  // namespace

std::uint64_t whole_coins(double amount) {
  // Written as a negation so that NaN, which fails every comparison, also ends here.
  if (!(amount > 0)) return 0;
  // The bound is 2^64, the first value that does not fit. Casting it or anything larger would be
  // undefined behaviour, so this test must come before the cast; 2.9 passes and becomes 2.
  if (amount >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(amount);
}

void run_swap_entry(MenuConsole& io, const std::string& address, std::uint64_t& balance, const PriceTable& prices,
                    const SwapLedger& ledger) {
  std::ostream& out = io.out();
  Portfolio portfolio = load_portfolio(address);
  // Must come before any balance is read: the coin amount stored in the portfolio may be older
  // than the wallet's balance.
  set_first_amount(portfolio, "ZPHR", static_cast<double>(balance));
  tell_kept_aside(out, save_portfolio(portfolio));
  show_portfolio(out, portfolio, prices);

  print_menu(out);
  std::string choice = io.ask("Choix (1-8) : ");
  // Testing the length first keeps choice[0] valid on empty input and refuses "12", so the index
  // below stays within 0 to 7.
  if (choice.size() != 1 || choice[0] < '1' || choice[0] > '8') {
    out << "❌ Choix invalide\n";
    return;
  }
  const Pair pair = kPairs[static_cast<std::size_t>(choice[0] - '1')];
  const std::string from(pair.from), to(pair.to);

  double source = balance_of(portfolio, from);
  out << "\n" << fmt::format("💰 Ton solde {} : {:.6f}", from, source) << "\n";
  if (!(source > 0)) {
    out << "\n" << fmt::format("❌ Solde {} insuffisant", from) << "\n";
    return;
  }

  auto amount = parse_decimal(io.ask(fmt::format("Montant {} à échanger : ", from)));
  // Amounts show with 6 decimals: one that is not a finite number, or is below the last shown
  // digit, would record a swap of nothing.
  constexpr double kSmallest = 0.000001;
  Quote q;
  if (amount && std::isfinite(*amount) && *amount >= kSmallest) q = quote(prices, *amount, from, to);
  // The missing amount is tested first, so the later tests may dereference it. The tests on the
  // quote catch a conversion that overflows or comes to nothing although the amount itself is
  // fine.
  if (!amount || !std::isfinite(*amount) || *amount < kSmallest || !std::isfinite(q.received) ||
      !(q.received > 0)) {
    out << "❌ Montant invalide\n";
    return;
  }
  // The rate is net of the fee: where prices alone would give 2 for 1, it shows 1.994. The
  // division cannot be by zero, since the amount is at least kSmallest.
  double rate = q.received / *amount;
  out << "\n" << kFrameTop << "\n";
  out << "║                  📊 DEVIS SWAP                          ║\n";
  out << kFrameMiddle << "\n";
  line(out, "Tu donnes  : ", fmt::format("{:.6f} {}", *amount, from));
  line(out, "Tu reçois  : ", fmt::format("{:.6f} {}", q.received, to));
  line(out, "Valeur USD : ", fmt::format("${:.4f}", q.usd));
  line(out, "Frais      : ", fmt::format("${:.4f} (0.3%)", q.fee));
  line(out, "Taux       : ", fmt::format("1 {} = {:.6f} {}", from, rate, to));
  out << kFrameBottom << "\n";

  out << "\n";
  // Only "o" or "O" goes on; an empty answer, or "oui" in full, cancels.
  if (unicode_lowercase(io.ask("Confirmer le swap ? (o/n) : ")) != "o") {
    out << "❌ Swap annulé\n";
    return;
  }

  source = balance_of(portfolio, from);
  // The amount is first held against the balance here, after the quote, so a quote can be shown
  // for more than is owned. Swapping the exact balance is allowed.
  if (*amount > source) {
    out << "❌ Solde insuffisant\n";
    out << fmt::format("   {} disponible : {:.6f}", from, source) << "\n";
    out << "❌ Swap échoué\n";
    return;
  }
  // This second quote, not the one on screen, is what gets credited, printed and recorded.
  q = quote(prices, *amount, from, to);
  if (!(q.received > 0)) {
    out << "❌ Montant trop faible\n";
    out << "❌ Swap échoué\n";
    return;
  }

  if (CryptoBalance* b = first_balance(portfolio, from); b && b->amount.value() >= *amount) {
    if (auto left = FiniteAmount::make(b->amount.value() - *amount)) b->amount = *left;
  }
  // The debit is stored before the credit is made, so a stop between the two saves cannot leave
  // both the given and the received amount in the portfolio.
  tell_kept_aside(out, save_portfolio(portfolio));
  if (CryptoBalance* b = first_balance(portfolio, to)) {
    if (auto grown = FiniteAmount::make(b->amount.value() + q.received)) b->amount = *grown;
  }
  tell_kept_aside(out, save_portfolio(portfolio));

  const std::string swap_id = fmt::format("swap_{:016x}", platform::random_u64());
  out << "\n" << kFrameTop << "\n";
  out << "║                  ✅ SWAP RÉUSSI                         ║\n";
  out << kFrameMiddle << "\n";
  line(out, "Échangé    : ", fmt::format("{:.6f} {}", *amount, from));
  line(out, "Reçu       : ", fmt::format("{:.6f} {}", q.received, to));
  line(out, "Valeur USD : ", fmt::format("${:.4f}", q.usd));
  line(out, "Frais      : ", fmt::format("${:.4f}", q.fee));
  line(out, "TX ID      : ", first_bytes(swap_id, 43));
  out << kFrameMiddle << "\n";
  out << "║  ✅ Solde mis à jour dans ton portfolio                 ║\n";
  out << kFrameBottom << "\n";

  // The entry goes in first and the balance is read back after it, so the new balance already
  // counts the swap. Each callback may be left empty and is then skipped.
  if (from == "ZPHR") {
    if (ledger.record_sent) ledger.record_sent(swap_id, whole_coins(*amount), "swap_to_" + to);
    if (ledger.available_balance) balance = ledger.available_balance();
  }
  if (to == "ZPHR") {
    if (ledger.record_received) ledger.record_received(swap_id, whole_coins(q.received), "swap_from_" + from);
    if (ledger.available_balance) balance = ledger.available_balance();
  }

  // The history counts whole coins, so 12.75 received is recorded as 12. Copying the balance back
  // replaces the fractional amount credited above and keeps portfolio and wallet equal.
  set_first_amount(portfolio, "ZPHR", static_cast<double>(balance));
  tell_kept_aside(out, save_portfolio(portfolio));
  out << "\n📊 Portfolio mis à jour :\n";
  show_portfolio(out, portfolio, prices);
}

}  // namespace corvane
