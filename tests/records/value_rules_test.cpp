// Field values outside their width or of the wrong type, keys that differ only in case, the first
// of several missing keys, the output index's indented form and the view key's diagnostic text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "node/records/mempool_tx.hpp"
#include "node/records/conf_tx.hpp"
#include "node/records/transaction.hpp"
#include "node/records/viewkey.hpp"
#include "record_forms.hpp"

namespace {

using namespace corvane;
using records_test::Json;

// Hides the record type behind a plain function, so one table can hold rows for different records.
// Success gives an empty string, and failure gives the error text with its position.
template <class T>
std::function<std::string(std::string_view)> reader() {
  return [](std::string_view text) {
    auto r = json::from_json<T>(text);
    return r ? std::string() : r.error();
  };
}

// The base texts are valid as they stand, so a row that changes one thing fails for that reason
// alone.
const std::string kTransferText = R"({"version":1,"tx_pubkey":"tp","fee":2,"inputs":[],"outputs":[],"range_proof":"rp"})";
const std::string kMigrationText =
    R"({"version":1,"account":"a","sender_pubkey":"sp","nonce":7,"signed_at":-1,"amount":100,"fee":2,)"
    R"("tx_pubkey":"tp","outputs":[],"range_proof":"rp","blinding_excess":"bx","signature":"sg"})";
// This leaves out enc_amount, amount and coinbase, which may be absent on reading: the row that
// changes only the height expects success.
const std::string kOutputRecord = R"({"key":"k","commitment":"c","tx_pubkey":"t","index":0,"height":1})";
// The optional sig_version and signature are left out here. Rows below add them with bad values to
// show that a key which may be absent still may not be null.
const std::string kTransaction =
    R"({"tx_id":"t","sender_address":"a","receiver_address":"b","amount_commitment":"","change_commitment":"",)"
    R"("ring_members":[],"ring_sig_c":[],"ring_sig_r":[],"key_image":"","ephemeral_pubkey":"",)"
    R"("one_time_address":"","amount":1,"fee":1,"timestamp":"","block_index":0})";
const std::string kMempoolTx =
    R"({"tx_id":"t","sender":"a","receiver":"b","amount":1,"fee":1,"fee_rate":0,"size_bytes":250,"timestamp":0,)"
    R"("relay_count":0})";
const std::string kViewKey = R"({"scan_public":"p","scan_private":"s","owner":"o","label":"l"})";

// `base` with `key` set to the raw JSON `value` (added at the end when the key is new).
std::string with(const std::string& base, const std::string& key, const std::string& value) {
  // The value is parsed as JSON, so a string needs quotes of its own: "-1" sets a number, while
  // "\"2\"" sets the string 2.
  Json j = Json::parse(base);
  j[key] = Json::parse(value);
  return records_test::dump(j);
}
// Can be nested with with(): dropping fee and then adding Fee leaves a text whose key differs only
// in case.
std::string without(const std::string& base, std::initializer_list<const char*> keys) {
  Json j = Json::parse(base);
  for (const char* k : keys) j.erase(k);
  return records_test::dump(j);
}

// Each row pairs a reader with a changed text and the message it must give, without the position,
// since that depends on how the text was dumped.
TEST(RecordValues, RangeTypeAndKeyErrors) {
  const auto transfer = reader<TransferTx>();
  const auto migration = reader<MigrationTx>();
  const auto output_record = reader<OutputRecord>();
  const auto transaction = reader<Transaction>();
  const auto mempool = reader<MempoolTx>();
  const auto view_key = reader<ViewKey>();
  const auto coinbase = reader<CoinbaseOutput>();
  struct Row {
    std::function<std::string(std::string_view)> read;
    std::string text;
    std::string error;  // empty: reads
  };
  // The numeric rows sit right at the limits: 256 for u8, 4294967296 for u32, 2^63 for i64 and
  // 2^64 for u64. The last exceeds every integer type and is therefore reported as floating point.
  // The same 4294967296 is refused as an index but accepted as a height, which is wider. When two
  // keys are gone, the message names the one that comes first in the record, such as nonce before
  // signature. After the closing brace, whitespace is allowed but an x is not.
  const Row rows[] = {
      {transfer, with(kTransferText, "version", "256"), "invalid value: integer `256`, expected u8"},
      {transfer, with(kTransferText, "fee", "-1"), "invalid value: integer `-1`, expected u64"},
      {transfer, with(kTransferText, "fee", "5.0"), "invalid type: floating point `5.0`, expected u64"},
      {transfer, with(kTransferText, "fee", "18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {transfer, with(kTransferText, "fee", "\"2\""), "invalid type: string \"2\", expected u64"},
      {transfer, with(kTransferText, "inputs", "{}"), "invalid type: map, expected a sequence"},
      {transfer, with(kTransferText, "tx_pubkey", "null"), "invalid type: null, expected a string"},
      {transfer, with(without(kTransferText, {"fee"}), "Fee", "2"), "missing field `fee`"},
      {transfer, with(kTransferText, "inputs", R"([{"ring":[-1],"key_image":"","pseudo_commitment":""}])"),
       "invalid value: integer `-1`, expected u64"},
      {transfer, with(kTransferText, "outputs", R"([{"key":"","commitment":""}])"), "missing field `enc_amount`"},
      {migration, with(kMigrationText, "signed_at", "-9223372036854775808"), ""},
      {migration, with(kMigrationText, "signed_at", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {migration, without(kMigrationText, {"nonce", "signature"}), "missing field `nonce`"},
      {migration, without(kMigrationText, {"blinding_excess"}), "missing field `blinding_excess`"},
      {coinbase, R"({"tx_pubkey":"t","key":"k","amount":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {output_record, with(kOutputRecord, "index", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {output_record, with(kOutputRecord, "height", "4294967296"), ""},
      {output_record, with(kOutputRecord, "coinbase", "null"), "invalid type: null, expected a boolean"},
      {transaction, with(kTransaction, "block_index", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {transaction, with(kTransaction, "sig_version", "256"), "invalid value: integer `256`, expected u8"},
      {transaction, with(kTransaction, "sig_version", "null"), "invalid type: null, expected u8"},
      {transaction, with(kTransaction, "signature", "null"), "invalid type: null, expected a string"},
      {transaction, with(kTransaction, "ring_members", "[1]"), "invalid type: integer `1`, expected a string"},
      {transaction, without(kTransaction, {"fee", "block_index"}), "missing field `fee`"},
      {transaction, with(kTransaction, "Nonce", "5"), ""},
      {mempool, with(kMempoolTx, "relay_count", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {mempool, with(kMempoolTx, "sig_version", "256"), "invalid value: integer `256`, expected u8"},
      {mempool, with(kMempoolTx, "amount", "-1"), "invalid value: integer `-1`, expected u64"},
      {mempool, with(kMempoolTx, "timestamp", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {mempool, without(kMempoolTx, {"relay_count"}), "missing field `relay_count`"},
      {view_key, with(kViewKey, "expires", "-1"), "invalid value: integer `-1`, expected u64"},
      {view_key, with(kViewKey, "expires", "1.5"), "invalid type: floating point `1.5`, expected u64"},
      {view_key, without(kViewKey, {"owner", "label"}), "missing field `owner`"},
      {view_key, kViewKey + " x", "trailing characters"},
      {view_key, kViewKey + " \n\t", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string got = row.read(row.text);
    // An empty expectation demands success, and comparing with "" prints the error if there is
    // one. Otherwise the message must start with the expected text followed by " at line ", which
    // keeps a shorter message from matching as a mere prefix of a longer one.
    if (row.error.empty())
      EXPECT_EQ(got, "");
    else
      EXPECT_EQ(got.rfind(row.error + " at line ", 0), 0u) << got;
  }
}

TEST(OutputRecord, IndentedAtTheWritersDepth) {
  std::string out;
  // The writer carries the indentation depth, so a record written inside an array is indented one
  // level deeper than it would be alone. Its braces stand at two spaces and its keys at four.
  json::PrettyWriter w(out);
  w.begin_array();
  // The two records differ in whether an amount is known: the first has none and must show null,
  // the second has a known amount of zero and must show 0.
  for (const OutputRecord& r : {OutputRecord{"k", "c", "t", 1, "e", std::nullopt, 9, false},
                                OutputRecord{"k2", "c2", "t2", 0, "", 0, 10, true}}) {
    // Must come before each record, as it starts the next array element, with the comma and line
    // break the expected text shows.
    w.element();
    write_output_record_json(r, w);
  }
  w.end_array();
  EXPECT_EQ(out,
            "[\n"
            "  {\n"
            "    \"key\": \"k\",\n"
            "    \"commitment\": \"c\",\n"
            "    \"tx_pubkey\": \"t\",\n"
            "    \"index\": 1,\n"
            "    \"enc_amount\": \"e\",\n"
            "    \"amount\": null,\n"
            "    \"height\": 9,\n"
            "    \"coinbase\": false\n"
            "  },\n"
            "  {\n"
            "    \"key\": \"k2\",\n"
            "    \"commitment\": \"c2\",\n"
            "    \"tx_pubkey\": \"t2\",\n"
            "    \"index\": 0,\n"
            "    \"enc_amount\": \"\",\n"
            "    \"amount\": 0,\n"
            "    \"height\": 10,\n"
            "    \"coinbase\": true\n"
            "  }\n"
            "]");
  auto back = json::from_json<std::vector<OutputRecord>>(out);
  ASSERT_TRUE(back) << back.error();
  // Zero has to come back as a present value. Reading it as an absent amount would lose the
  // difference between a zero and an unknown amount.
  EXPECT_EQ((*back)[1].amount, std::optional<std::uint64_t>(0));
}

TEST(ViewKey, DiagnosticTextHidesTheScanSecret) {
  const ViewKey key{"ab01", "5ec2e7", "ZS1-o", 42, "audit"};
  // Only the scan secret is replaced. The placeholder has no quotes, so it cannot be mistaken for
  // a string value.
  const std::string text = json::debug_text(key);
  EXPECT_EQ(text,
            "ViewKey { scan_public: \"ab01\", scan_private: <redacted>, owner: \"ZS1-o\", expires: Some(42), "
            "label: \"audit\" }");
  // Searches for the secret itself, which would also catch it leaking through another field.
  EXPECT_EQ(text.find("5ec2e7"), std::string::npos);
  // The JSON form still carries it: that is what the auditor needs.
  std::string out;
  write_view_key_json(key, out);
  EXPECT_NE(out.find("\"scan_private\":\"5ec2e7\""), std::string::npos);
  auto back = read_view_key_json(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, key);
  // The JSON text held the secret in clear, so it is wiped once the checks are done.
  wipe_text(out);
}

TEST(ViewKey, WipeTextClearsTheWholeAllocation) {
  // A hundred characters are too long for the usual in-object buffer of short strings, so the text
  // lives in an allocation of its own.
  std::string secret(100, 'k');
  secret.resize(10);  // the bytes past the size are still in the buffer
  // Pointer and capacity are taken before the wipe. Afterwards the size is zero and would no
  // longer tell how many bytes to inspect.
  const char* data = secret.data();
  const std::size_t capacity = secret.capacity();
  wipe_text(secret);
  EXPECT_TRUE(secret.empty());
  // An unchanged pointer shows that the string still holds the old buffer, so the loop looks at
  // the bytes that contained the secret and not at a new allocation.
  EXPECT_EQ(secret.data(), data);
  // Runs to the capacity, not the old size of 10, so the 90 characters left behind by resize are
  // checked too.
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], 0) << i;
}

}  // namespace
