// A wallet's portfolio of asset balances, kept by the terminal wallet's portfolio service in
// portfolio_{address}.json (indented).
#pragma once
#include <string>
#include <vector>

#include "node/json/record.hpp"
#include "platform/result.hpp"

namespace corvane {

// An asset quantity that is always a finite double. A NaN or an infinity would be written as
// null, which no reader accepts, and one such balance would make the whole portfolio file
// unreadable; so such a value is refused when it is set.
class FiniteAmount {
 public:
  constexpr FiniteAmount() = default;
  static Result<FiniteAmount> make(double value);
  double value() const { return value_; }
  bool operator==(const FiniteAmount&) const = default;

 private:
  explicit constexpr FiniteAmount(double value) : value_(value) {}
  double value_ = 0.0;
};

struct CryptoBalance {
  std::string symbol;  // "BTC", "ETH", ...
  std::string name;
  FiniteAmount amount;
  std::string icon;
  bool operator==(const CryptoBalance&) const = default;
};

struct Portfolio {
  std::string address;
  std::vector<CryptoBalance> balances;
  bool operator==(const Portfolio&) const = default;
};

}  // namespace corvane

namespace corvane::json {
template <>
struct Codec<FiniteAmount> {
  static bool read(Reader& r, FiniteAmount& v);
  template <class W>
  static void write(W& w, const FiniteAmount& v) {
    append_double(w.value(), v.value());
  }
  static void debug(std::string& out, const FiniteAmount& v) { append_double(out, v.value()); }
};
}  // namespace corvane::json

namespace corvane {

constexpr auto json_record(json::Tag<CryptoBalance>) {
  using json::field;
  return json::record("CryptoBalance", field("symbol", &CryptoBalance::symbol),
                      field("name", &CryptoBalance::name), field("amount", &CryptoBalance::amount),
                      field("icon", &CryptoBalance::icon));
}

constexpr auto json_record(json::Tag<Portfolio>) {
  using json::field;
  return json::record("Portfolio", field("address", &Portfolio::address),
                      field("balances", &Portfolio::balances));
}
ZPHR_JSON_COMPILED_ONCE(Portfolio);

}  // namespace corvane
