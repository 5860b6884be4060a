// Transaction records read from peers and files: whatever reads must write a text that reads back
// to the same record and the same bytes, since identifiers hash the written text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "node/json/record.hpp"
#include "node/records/mempool_tx.hpp"
#include "node/records/conf_tx.hpp"
#include "node/records/transaction.hpp"
#include "node/records/viewkey.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto first = corvane::json::from_json<T>(text);
  if (!first) {
    if (first.error().find(" at line ") == std::string::npos) __builtin_trap();
    return;
  }
  const std::string compact = corvane::json::to_compact(*first);
  auto again = corvane::json::from_json<T>(compact);
  if (!again || !(*again == *first) || corvane::json::to_compact(*again) != compact) __builtin_trap();
  auto pretty = corvane::json::from_json<T>(corvane::json::to_pretty(*first));
  if (!pretty || !(*pretty == *first)) __builtin_trap();
  (void)corvane::json::debug_text(*first);
}

}  // namespace

// The first byte picks the record; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace corvane;
  switch (data[0] % 7) {
    case 0: round_trip<ConfTx>(text); break;
    case 1: round_trip<ConfPool>(text); break;
    case 2: round_trip<std::vector<MempoolTx>>(text); break;
    case 3: round_trip<std::vector<Transaction>>(text); break;
    case 4: round_trip<ViewKey>(text); break;
    case 5: round_trip<std::vector<OutputRecord>>(text); break;
    case 6: round_trip<std::optional<CoinbaseOutput>>(text); break;
  }
  return 0;
}
