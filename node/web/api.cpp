/*
 * Builds the web site's JSON answers from the chain state and the transparent pool. Values are
 * turned into JSON text as they are set, and the object only joins them, which lets a finished
 * array be nested as raw text. Pool answers first reduce the pool to pointers at its live entries,
 * then sort, cut or total those. The pointers borrow from the caller's vector, so it must stay
 * unchanged while they are used.
 */
#include "node/web/api.hpp"

#include "node/chain/consensus.hpp"
#include "node/common/pool_clock.hpp"
#include "node/json/writer.hpp"
#include "node/pools/txpool.hpp"
#include "node/privacy/orderings.hpp"

namespace corvane {

// The value goes in as given, with no escaping or check, so it must already be valid JSON. Setting
// a key again replaces its earlier value.
JsonObject& JsonObject::set_raw(std::string key, std::string json_value) {
  values_[std::move(key)] = std::move(json_value);
  return *this;
}

JsonObject& JsonObject::set(std::string key, std::string_view text) {
  std::string v;
  json::append_string(v, text);
  return set_raw(std::move(key), std::move(v));
}

JsonObject& JsonObject::set(std::string key, std::uint64_t value) {
  std::string v;
  json::append_u64(v, value);
  return set_raw(std::move(key), std::move(v));
}

JsonObject& JsonObject::set_double(std::string key, double value) {
  std::string v;
  json::append_double(v, value);
  return set_raw(std::move(key), std::move(v));
}

// The map's iteration gives the key order, whatever order the setters were called in. An empty
// object gives "{}".
std::string JsonObject::text() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : values_) {
    if (!first) out.push_back(',');
    first = false;
    json::append_string(out, k);
    out.push_back(':');
    out += v;
  }
  out.push_back('}');
  return out;
}

std::uint64_t web_block_reward(std::uint64_t height, std::uint64_t minted_supply) {
  return max_block_reward(height, minted_supply);
}

// The bounds apply to whole rates: 2 and 5 are both "Normal", 6 and 10 both "Rapide", and 11 is
// the first "Prioritaire".
const char* web_fee_tier(std::uint64_t fee_rate) {
  if (fee_rate < 2) return "Lent";
  if (fee_rate <= 5) return "Normal";
  if (fee_rate <= 10) return "Rapide";
  return "Prioritaire";
}

// Both sides are converted before dividing, so a fee of 50 over 200 bytes gives 0.25 where integer
// division would give 0.
double fee_per_byte(const MempoolTx& tx) {
  return static_cast<double>(tx.fee) / static_cast<double>(tx.size_bytes == 0 ? 1 : tx.size_bytes);
}

std::vector<const MempoolTx*> live_entries(const std::vector<MempoolTx>& pool) {
  std::vector<const MempoolTx*> refs;
  for (const MempoolTx& e : pool)
    if (mempool_entry_live(e, pool_now_seconds())) refs.push_back(&e);
  return refs;
}

// Sorting moves only the pointers; the pool keeps its file order.
std::vector<const MempoolTx*> live_by_fee(const std::vector<MempoolTx>& pool) {
  std::vector<const MempoolTx*> refs = live_entries(pool);
  sort_mempool_by_fee_rate(refs);
  return refs;
}

std::string health_json() { return JsonObject().set("status", "ok").set("service", "zephyrium-web").text(); }

std::string api_stats_json(const ChainState& s, const std::vector<MempoolTx>& pool) {
  JsonObject o;
  o.set("block_height", s.block_height);
  o.set("block_reward", web_block_reward(s.block_height, s.minted_supply));
  o.set("difficulty", static_cast<std::uint64_t>(s.difficulty));
  o.set("explorer", "terminal: corvane explore");
  o.set("last_hash", s.last_block_hash);
  o.set("max_supply", MAX_SUPPLY);
  o.set("mempool_count", static_cast<std::uint64_t>(live_entries(pool).size()));
  o.set("minted_supply", s.minted_supply);
  o.set("name", "Zephyrium");
  o.set("node_tcp", "127.0.0.1:8001");
  o.set("status", "online");
  o.set("symbol", "ZPHR");
  o.set("total_fees", s.total_fees);
  o.set("total_tx", s.total_tx_count);
  return o.text();
}

std::string api_mempool_json(const std::vector<MempoolTx>& pool) {
  std::vector<const MempoolTx*> listed = live_by_fee(pool);
  // Cut after the sort, so the 20 kept are those that pay most per byte.
  if (listed.size() > 20) listed.resize(20);
  std::string list = "[";
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const MempoolTx& e = *listed[i];
    if (i) list.push_back(',');
    // The priority label comes from the entry's stored fee_rate, while fee_per_byte is computed
    // here from fee and size, so the two are separate figures.
    list += JsonObject()
                .set("amount", e.amount)
                .set("fee", e.fee)
                .set_double("fee_per_byte", fee_per_byte(e))
                .set("fee_rate", e.fee_rate)
                .set("priority", web_fee_tier(e.fee_rate))
                .set("tx_id", e.tx_id)
                .text();
  }
  list.push_back(']');
  // Liveness is decided again here, as the totals are their own pass over the pool.
  std::uint64_t count = 0;
  std::uint64_t fees = 0;
  // Totals cover every live entry, including those beyond the 20 listed. An entry that expires
  // between the two passes can be listed yet not counted.
  for (const MempoolTx* e : live_entries(pool)) {
    ++count;
    fees += e->fee;  // wraps, as the answer's total is defined to
  }
  return JsonObject().set("count", count).set("total_fees", fees).set_raw("transactions", list).text();
}

}  // namespace corvane
