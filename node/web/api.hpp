// The web site's JSON answers: the health line, the chain statistics and the transparent pool
// summary, written as objects whose keys come out in ascending byte order, compact.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "node/records/block.hpp"
#include "node/records/mempool_tx.hpp"

namespace corvane {

// A generic JSON object: key to the compact text of its value; written in key order.
class JsonObject {
 public:
  JsonObject& set_raw(std::string key, std::string json_value);
  JsonObject& set(std::string key, std::string_view text);
  JsonObject& set(std::string key, const char* text) { return set(std::move(key), std::string_view(text)); }
  JsonObject& set(std::string key, std::uint64_t value);
  JsonObject& set_double(std::string key, double value);
  std::string text() const;

 private:
  std::map<std::string, std::string> values_;
};

// The era reward capped by what is left of the supply (the miner's rule).
std::uint64_t web_block_reward(std::uint64_t height, std::uint64_t minted_supply);
// The web site's label of a fee rate: below 2 "Lent", up to 5 "Normal", up to 10 "Rapide", then
// "Prioritaire".
const char* web_fee_tier(std::uint64_t fee_rate);
// fee / size_bytes in double precision, a size of 0 counting as 1.
double fee_per_byte(const MempoolTx& tx);

// Unclaimed and at most 3,600 s old, the clock read afresh for each entry; in file order.
std::vector<const MempoolTx*> live_entries(const std::vector<MempoolTx>& pool);
// The live entries by fee per byte, highest first, the older first on a tie.
std::vector<const MempoolTx*> live_by_fee(const std::vector<MempoolTx>& pool);

std::string health_json();
std::string api_stats_json(const ChainState& state, const std::vector<MempoolTx>& pool);
std::string api_mempool_json(const std::vector<MempoolTx>& pool);

}  // namespace corvane
