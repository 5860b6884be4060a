// Every chain, network and wallet record through the same checks: it writes its canonical text
// and reads it back; the object form with keys reordered, unknown keys and white space, and the
// array form, all write back the canonical bytes; each missing required key and each array cut
// short gives its exact error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_samples.hpp"
#include "record_forms.hpp"

namespace {

using namespace corvane;
using records_test::Absent;
using records_test::dump;
using records_test::Field;
using records_test::Json;

// A missing required key fails in the object form, and so does an array that ends before its
// position.
constexpr Absent R = Absent::required;
// A defaulted field may be missing from both forms: an array may stop before it as long as no
// later field needs a value.
constexpr Absent D = Absent::defaulted;
// An optional key may be left out of an object, but its array position must be filled. TxLookup
// starts with one, so `[]` fails for it with length 0.
constexpr Absent O = Absent::optional;

// One record: its name in error texts, its file form, its keys in declaration order with what a
// missing key means, and a value with every field set.
template <class T>
struct Spec;

// `Sample` is pasted in front of `()`, so it may be a path: `peer_file().peers.front` becomes a
// call of `front()` on a temporary, and returning by value copies the record out before the
// temporary ends. The variadic tail rejoins the field pairs, which the preprocessor splits at
// their commas. `Type` also becomes the text that error messages must contain, so it has to be
// spelled as the reader spells it.
#define RECORD_SPEC(Type, Pretty, Sample, ...)                   \
  template <>                                                    \
  struct Spec<Type> {                                            \
    static constexpr const char* name = #Type;                   \
    static constexpr bool pretty = Pretty;                       \
    static Type sample() { return chain_samples::Sample(); }     \
    static std::vector<Field> fields() { return {__VA_ARGS__}; } \
  };

// The order of the entries matters: the array form and the lengths in its errors are worked out
// from it. A new field goes in at its declared position.
RECORD_SPEC(MinedBlock, false, block, {"index", R}, {"timestamp", R}, {"merkle_root", D}, {"data", R},
            {"previous_hash", R}, {"hash", R}, {"nonce", R}, {"tx_count", R}, {"fees_collected", R},
            {"transactions", D}, {"conf_txs", D}, {"coinbase_output", D})
RECORD_SPEC(ChainState, true, chain_state, {"block_height", R}, {"minted_supply", R}, {"difficulty", R},
            {"last_block_hash", R}, {"last_block_time", R}, {"total_tx_count", R}, {"total_fees", R},
            {"balances", D}, {"spent_key_images", D}, {"outputs", D}, {"work", D})
RECORD_SPEC(WorkTracker, true, work, {"cumulative", D}, {"recent", D})
RECORD_SPEC(ChainSummary, false, summary, {"height", R}, {"last_hash", R}, {"last_block_time_ms", R},
            {"minted_supply", R}, {"max_supply", R}, {"difficulty", R}, {"current_reward", R},
            {"total_tx", R}, {"total_fees", R}, {"stealth_outputs", R}, {"key_images", R}, {"mempool", R},
            {"conf_pool", R}, {"privacy_activation_height", R})
RECORD_SPEC(TxLookup, false, lookup, {"block_index", O}, {"block_hash", O}, {"legacy", O}, {"conf", O},
            {"pending", R})
RECORD_SPEC(PeerRecord, true, peer_file().peers.front, {"addr", R}, {"source", D}, {"first_seen", D},
            {"last_seen", D}, {"last_attempt", D}, {"failures", D}, {"misbehavior", D}, {"banned_until", D},
            {"height", D})
RECORD_SPEC(PeerFile, true, peer_file, {"version", R}, {"updated", R}, {"peers", R})
RECORD_SPEC(NodeStatus, true, node_status, {"enabled", R}, {"listen_port", R}, {"bind", R}, {"mode", R},
            {"external_addr", O}, {"nat_detail", R}, {"outbound", R}, {"outbound_peers", R}, {"inbound", R},
            {"inbound_peers", D}, {"peers_total", D}, {"known", R}, {"banned", R}, {"local_height", R},
            {"best_peer_height", R}, {"syncing", R}, {"last_sync", R}, {"updated", R}, {"pid", R})
RECORD_SPEC(Frame, false, frame, {"v", R}, {"net", R}, {"id", R}, {"i", R}, {"n", R}, {"d", R})
RECORD_SPEC(TipBeacon, false, beacon, {"net", R}, {"height", R}, {"hash", R}, {"addrs", D}, {"node_id", D},
            {"ts", D})
RECORD_SPEC(WalletFile, false, wallet_file, {"address", R}, {"scan_private", R}, {"spend_private", R},
            {"balance", R}, {"version", R}, {"seed_phrase", D})
RECORD_SPEC(WalletTx, true, wallet_tx, {"tx_id", R}, {"direction", R}, {"amount", R}, {"fee", R},
            {"address", R}, {"timestamp", R}, {"block_height", O}, {"status", R}, {"note", R})
RECORD_SPEC(Stake, true, stake, {"address", R}, {"amount", R}, {"locked_since", R}, {"unlock_time", R},
            {"rewards", R}, {"active", R})
RECORD_SPEC(Masternode, true, masternode, {"id", R}, {"owner", R}, {"address", R}, {"collateral", R},
            {"started_at", R}, {"last_reward", R}, {"total_earned", R}, {"status", R})
RECORD_SPEC(Proposal, true, proposal, {"id", R}, {"title", R}, {"description", R}, {"proposer", R},
            {"created_at", R}, {"expires_at", R}, {"votes", R}, {"status", R}, {"category", R})
RECORD_SPEC(Portfolio, true, portfolio, {"address", R}, {"balances", R})
RECORD_SPEC(FaucetRequest, false, faucet, {"address", R})
#undef RECORD_SPEC

template <class T>
class ChainRecordForms : public ::testing::Test {
 protected:
  using S = Spec<T>;
  static std::string canonical(const T& v) { return S::pretty ? json::to_pretty(v) : json::to_compact(v); }
  static std::string canonical() { return canonical(S::sample()); }
  // Parsing drops white space, so the compact text serves for pretty records too.
  static Json object() { return Json::parse(json::to_compact(S::sample())); }

  // Reads `text` and expects the sample back, written as the canonical bytes.
  static void expect_reads_sample(const std::string& text) {
    SCOPED_TRACE(text);
    auto v = json::from_json<T>(text);
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next form. It
    // also keeps `*v` from being read when there is no value.
    ASSERT_TRUE(v) << v.error();
    // `sample()` builds a new value on each call, so samples must not depend on a clock or on
    // random data.
    EXPECT_EQ(*v, S::sample());
    EXPECT_EQ(canonical(*v), canonical());
  }
  static void expect_error(const std::string& text, const std::string& message) {
    auto v = json::from_json<T>(text);
    ASSERT_FALSE(v) << text;
    // The position is taken from the end of `text`, so this helper fits only errors reported
    // there, not those raised part way through.
    EXPECT_EQ(v.error(), message + records_test::at_end(text)) << text;
  }
};

using ChainRecordTypes = ::testing::Types<MinedBlock, ChainState, WorkTracker, ChainSummary, TxLookup, PeerRecord,
                                 PeerFile, NodeStatus, Frame, TipBeacon, WalletFile, WalletTx, Stake,
                                 Masternode, Proposal, Portfolio, FaucetRequest>;
// Each listed type needs a RECORD_SPEC above; without one `Spec<T>` is incomplete and the suite
// does not compile.
TYPED_TEST_SUITE(ChainRecordForms, ChainRecordTypes);

TYPED_TEST(ChainRecordForms, CanonicalTextReadsBackToTheSameBytes) {
  using S = Spec<TypeParam>;
  const std::string text = this->canonical();
  this->expect_reads_sample(text);
  // The other form of the same record reads the same.
  this->expect_reads_sample(S::pretty ? json::to_compact(S::sample()) : json::to_pretty(S::sample()));
}

TYPED_TEST(ChainRecordForms, ReorderedUnknownKeysAndArrayFormWriteBackCanonically) {
  using S = Spec<TypeParam>;
  const Json obj = this->object();
  Json extra = records_test::reversed(obj);
  // The string holds `}]`, so a reader that skips unknown values by counting brackets must not
  // count those inside strings.
  extra["zz_unknown"] = Json::parse(R"({"index":[1,{"hash":"}]"}],"x":null})");
  Json front = Json::object();
  front["Index"] = Json::parse(R"([[[]],{},-1.5e3,"\"",true])");  // other capitals: not the key
  // Copying after "Index" leaves one unknown key ahead of the record's own keys and `zz_unknown`
  // behind them, so skipping is tried at both ends.
  for (auto& [k, v] : extra.items()) front[k] = v;
  this->expect_reads_sample(dump(records_test::reversed(obj)));
  this->expect_reads_sample(dump(front, 1, '\t'));
  this->expect_reads_sample(dump(records_test::to_array(obj, S::fields())));
  this->expect_reads_sample(dump(records_test::to_array(obj, S::fields()), 2));
}

TYPED_TEST(ChainRecordForms, EachMissingRequiredKeyIsNamed) {
  using S = Spec<TypeParam>;
  // Loses its non-required keys one by one in the loop, and is read once after it.
  Json defaults_only = this->object();
  for (const auto& f : S::fields()) {
    if (f.absent != Absent::required) {
      defaults_only.erase(f.key);
      continue;
    }
    // A new copy each time, so exactly one key is missing and the error can name no other. For
    // FaucetRequest the text is `{}` and the error names `address`.
    Json obj = this->object();
    obj.erase(f.key);
    this->expect_error(dump(obj), "missing field `" + f.key + "`");
  }
  // Without every key that may be absent, the record still reads.
  auto v = json::from_json<TypeParam>(dump(defaults_only));
  // Only success is checked, since the defaults differ from the sample. WorkTracker has no
  // required key, so here it reads `{}`.
  EXPECT_TRUE(v) << v.error();
}

TYPED_TEST(ChainRecordForms, ShortArrayNamesTheFirstMissingPositionThatHasNoDefault) {
  using S = Spec<TypeParam>;
  const auto fields = S::fields();
  const Json full = records_test::to_array(this->object(), fields);
  for (std::size_t len = 0; len < fields.size(); ++len) {
    Json arr = Json::array();
    for (std::size_t i = 0; i < len; ++i) arr.push_back(full[i]);
    // The error gives the first position that cannot be filled, not the array's length. For
    // MinedBlock with two values, position 2 (`merkle_root`) has a default, so the length reported
    // is 3 (`data`). With nine values only defaulted fields remain, `missing` reaches 12 and the
    // array reads.
    std::size_t missing = len;
    while (missing < fields.size() && fields[missing].absent == Absent::defaulted) ++missing;
    const std::string text = dump(arr);
    if (missing == fields.size()) {
      auto v = json::from_json<TypeParam>(text);
      EXPECT_TRUE(v) << text << ": " << v.error();
    } else {
      this->expect_error(text, "invalid length " + std::to_string(missing) + ", expected " +
                                   records_test::length_expectation(S::name, fields.size()));
    }
  }
  // One value too many.
  Json longer = full;
  // All fields are filled before this value is met, so it counts as trailing text and not as a
  // wrong length.
  longer.push_back(0);
  auto v = json::from_json<TypeParam>(dump(longer));
  ASSERT_FALSE(v);
  // The column depends on the record's text, so only the start of the message is compared; `rfind`
  // from 0 is a prefix test.
  EXPECT_EQ(v.error().rfind("trailing characters at line 1 column ", 0), 0u) << v.error();
}

TYPED_TEST(ChainRecordForms, OtherJsonTypesAndDuplicateKeysFail) {
  using S = Spec<TypeParam>;
  this->expect_error("true", std::string("invalid type: boolean `true`, expected struct ") + S::name);
  this->expect_error(R"("x")", std::string("invalid type: string \"x\", expected struct ") + S::name);
  // A key given twice fails as soon as the second one is met, even with an equal value.
  const Json obj = this->object();
  for (const auto& f : S::fields()) {
    // A key that the sample's text does not carry has no value to repeat.
    if (!obj.contains(f.key)) continue;
    const std::string value = dump(obj.at(f.key));
    // Ends right after the second key's closing quote, which is where the error must point: for
    // `index` that is `{"index":61,"index"`. The value behind it is never reached, and the missing
    // required keys are not reported first.
    const std::string prefix = "{\"" + f.key + "\":" + value + ",\"" + f.key + "\"";
    auto v = json::from_json<TypeParam>(prefix + ":" + value + "}");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "duplicate field `" + f.key + "`" + records_test::at_end(prefix));
  }
}

}  // namespace
