/*
 * Keeps non-finite numbers out of balances: code and JSON input both build a `FiniteAmount`
 * through `make`.
 */
#include "node/records/portfolio.hpp"

#include <cmath>

namespace corvane {

ZPHR_JSON_COMPILE(Portfolio);

Result<FiniteAmount> FiniteAmount::make(double value) {
  if (!std::isfinite(value)) return fail("montant invalide (non fini)");
  return FiniteAmount(value);
}

}  // namespace corvane

namespace corvane::json {

bool Codec<FiniteAmount>::read(Reader& r, FiniteAmount& v) {
  double d = 0;
  if (!Codec<double>::read(r, d)) return false;
  auto amount = FiniteAmount::make(d);
  // `v` is assigned only after both checks, so a refused number leaves the caller's amount
  // unchanged.
  if (!amount) return r.fail_here(err::number_out_of_range);
  v = *amount;
  return true;
}

}  // namespace corvane::json
