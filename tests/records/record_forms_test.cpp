// Every record of this folder against one table: its canonical compact text, the other input forms
// that must read as the same record, and the exact errors of missing keys and short arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/records/mempool_tx.hpp"
#include "node/records/conf_tx.hpp"
#include "node/records/transaction.hpp"
#include "node/records/viewkey.hpp"
#include "record_forms.hpp"

namespace {

using namespace corvane;
using namespace records_test;

// `fields` must list the keys in the order the record declares them, because the array form and
// the short-array errors go by position. `name` must be the struct name exactly as the reader
// prints it in its errors. `canonical` must be the writer's exact output for `sample`, including
// any keys the writer leaves out.
template <class T>
struct Case {
  std::string name;
  std::vector<Field> fields;
  T sample;
  std::string canonical;
};

// Declared without a general body: each record supplies its own specialisation, and there is no
// fallback that would quietly give an empty table. `T` appears only in the return type, so callers
// must name it, as in `cases<TypeParam>()`.
template <class T>
std::vector<Case<T>> cases();

// --- the table ---------------------------------------------------------------------------------

const std::string kMlsagInput =
    R"({"ring":[0,18446744073709551615],"key_image":"ki","pseudo_commitment":"pc","sig":{"c0":"0a","r1":["1a"],"r2":[]}})";
// Has no `sig` key, just as the text above has no `clsag`: the writer omits whichever holds its
// default.
const std::string kClsagInput =
    R"({"ring":[],"key_image":"ki2","pseudo_commitment":"pc2","clsag":{"c0":"0c","s":[],"d":"dd"}})";
// The longer texts below are built from this one. Constants in one source file are initialised in
// the order they are defined, so it must stay above `kMigration`, and that above `kPoolEntry`.
const std::string kOutput = R"({"key":"k1","commitment":"cm","enc_amount":"0011223344556677"})";
const std::string kMigration =
    R"({"version":1,"account":"CV1-x","sender_pubkey":"sp","nonce":7,"signed_at":-1,"amount":100,"fee":2,)"
    R"("tx_pubkey":"tp","outputs":[)" + kOutput + R"(],"range_proof":"rp","blinding_excess":"bx","signature":"sg"})";
// The transaction is wrapped as `kind` and then `tx`. Reversing the keys puts the content before
// the tag that says how to read it, which the reader must also accept.
const std::string kPoolEntry =
    R"({"tx_id":"ct01","tx":{"kind":"Migration","tx":)" + kMigration + R"(},"received_at":-3})";

ConfInput mlsag_input() {
  return {{0, 18446744073709551615u}, "ki", "pc", {"0a", {"1a"}, {}}, std::nullopt};
}
// The empty braces in fourth place are a default `sig`, which is why `kClsagInput` does not show
// that key.
ConfInput clsag_input() { return {{}, "ki2", "pc2", {}, ClsagSig{"0c", {}, "dd"}}; }
ConfOutput output() { return {"k1", "cm", "0011223344556677"}; }
// The values stand in the order of the keys in `kMigration`; the two must be changed together.
MigrationTx migration() { return {1, "CV1-x", "sp", 7, -1, 100, 2, "tp", {output()}, "rp", "bx", "sg"}; }
PoolEntry pool_entry() { return {"ct01", ConfTx{migration()}, -3}; }

template <>
std::vector<Case<MlsagSig>> cases() {
  return {{"MlsagSig", {req("c0"), req("r1"), req("r2")}, {"0a", {"1a", "1b"}, {"2a", "2b"}},
           R"({"c0":"0a","r1":["1a","1b"],"r2":["2a","2b"]})"}};
}

template <>
std::vector<Case<ClsagSig>> cases() {
  return {{"ClsagSig", {req("c0"), req("s"), req("d")}, {"0c", {"5a", "5b", "5c"}, "dd"},
           R"({"c0":"0c","s":["5a","5b","5c"],"d":"dd"})"}};
}

template <>
std::vector<Case<ConfInput>> cases() {
  // Both defaults are marked as omitted, so a record without `sig` is expected to be written
  // without it, not with the empty object given here. That object is still needed to fill the
  // position of `sig` in the array form.
  const std::vector<Field> f = {req("ring"), req("key_image"), req("pseudo_commitment"),
                                def("sig", R"({"c0":"","r1":[],"r2":[]})", true), def("clsag", "null", true)};
  // Two rows are needed because each text lacks one of the two keys, and the checks that remove or
  // repeat keys pass over a key that is not there.
  return {{"ConfInput", f, mlsag_input(), kMlsagInput}, {"ConfInput", f, clsag_input(), kClsagInput}};
}

template <>
std::vector<Case<ConfOutput>> cases() {
  return {{"ConfOutput", {req("key"), req("commitment"), req("enc_amount")}, output(), kOutput}};
}

template <>
std::vector<Case<CoinbaseOutput>> cases() {
  // The amount of 0 is still written: it is a required key, and leaving it out must fail.
  return {{"CoinbaseOutput", {req("tx_pubkey"), req("key"), req("amount")}, {"tp", "k", 0},
           R"({"tx_pubkey":"tp","key":"k","amount":0})"}};
}

template <>
std::vector<Case<TransferTx>> cases() {
  const std::vector<Field> f = {req("version"), req("tx_pubkey"), req("fee"),
                                req("inputs"),  req("outputs"),   req("range_proof")};
  // The first row mixes both kinds of input in one list and carries the largest 64-bit fee. The
  // second has empty lists and strings, which must be written as `[]` and `""` and not dropped.
  return {{"TransferTx", f, {1, "tp", 18446744073709551615u, {mlsag_input(), clsag_input()}, {output()}, "rp"},
           R"({"version":1,"tx_pubkey":"tp","fee":18446744073709551615,"inputs":[)" + kMlsagInput + "," +
               kClsagInput + "],\"outputs\":[" + kOutput + R"(],"range_proof":"rp"})"},
          {"TransferTx", f, {255, "", 0, {}, {}, ""},
           R"({"version":255,"tx_pubkey":"","fee":0,"inputs":[],"outputs":[],"range_proof":""})"}};
}

template <>
std::vector<Case<MigrationTx>> cases() {
  return {{"MigrationTx",
           {req("version"), req("account"), req("sender_pubkey"), req("nonce"), req("signed_at"), req("amount"),
            req("fee"), req("tx_pubkey"), req("outputs"), req("range_proof"), req("blinding_excess"),
            req("signature")},
           migration(),
           kMigration}};
}

template <>
std::vector<Case<OutputRecord>> cases() {
  // Defaulted keys stand between required ones: `enc_amount` and `amount` come before `height`. An
  // array may therefore not stop after `index`, although the next two values could be filled in.
  const std::vector<Field> f = {req("key"),      req("commitment"),          req("tx_pubkey"),
                                req("index"),    def("enc_amount", R"("")"), def("amount", "null"),
                                req("height"),   def("coinbase", "false")};
  // The rows keep an absent amount apart from an amount of zero: the first is written as null, the
  // second as 0. The second height, 4294967296, is one more than 32 bits can hold.
  return {{"OutputRecord", f, {"k", "cm", "tp", 4294967295u, "ea", std::nullopt, 7, false},
           R"({"key":"k","commitment":"cm","tx_pubkey":"tp","index":4294967295,"enc_amount":"ea","amount":null,"height":7,"coinbase":false})"},
          {"OutputRecord", f, {"k", "cm", "tp", 0, "", 0, 4294967296u, true},
           R"({"key":"k","commitment":"cm","tx_pubkey":"tp","index":0,"enc_amount":"","amount":0,"height":4294967296,"coinbase":true})"}};
}

template <>
std::vector<Case<PoolEntry>> cases() {
  return {{"PoolEntry", {req("tx_id"), req("tx"), req("received_at")}, pool_entry(), kPoolEntry}};
}

template <>
std::vector<Case<ConfPool>> cases() {
  // The same entry appears twice in the first row, so reading a pool does not refuse or merge
  // repeated entries.
  return {{"ConfPool", {req("txs")}, {{pool_entry(), pool_entry()}}, "{\"txs\":[" + kPoolEntry + "," + kPoolEntry + "]}"},
          {"ConfPool", {req("txs")}, {}, R"({"txs":[]})"}};
}

template <>
std::vector<Case<ViewKey>> cases() {
  // `expires` is the one optional field in these tables. Without its key the object reads as if it
  // held null, but an array of three values fails with "invalid length 3" instead of taking null
  // for the fourth.
  const std::vector<Field> f = {req("scan_public"), req("scan_private"), req("owner"), opt("expires"), req("label")};
  ViewKey with_expiry{"sp", "ss", "ZS1-o", 7776000, "audit \"Q1\"\n"};
  ViewKey without{"sp", "ss", "ZS1-o", std::nullopt, ""};
  return {{"ViewKey", f, with_expiry,
           R"({"scan_public":"sp","scan_private":"ss","owner":"ZS1-o","expires":7776000,"label":"audit \"Q1\"\n"})"},
          {"ViewKey", f, without, R"({"scan_public":"sp","scan_private":"ss","owner":"ZS1-o","expires":null,"label":""})"}};
}

template <>
std::vector<Case<Transaction>> cases() {
  // Bases first: the ring block, the signature block, then the transfer's own fields.
  Transaction t{{"ac", "cc", {"m"}, {"c1", "c2"}, {"r"}, "ki", "ep", "ota"},
                {"spk", 18446744073709551615u, -9223372036854775807 - 1, "sig", 255},
                "tx01", "CV1-a", "CV1-b", 5, 1, "2025-03-01 14:05:09 UTC", 4294967295u};
  // The keys follow the written text, not the initialiser above: the ring values come first there
  // but start at the fourth key here. Only the last five keys have defaults, so an array of 15
  // values is accepted and one of 14 is not. The lowest `signed_at` is built as a subtraction
  // because its digits alone do not fit a signed 64-bit literal.
  return {{"Transaction",
           {req("tx_id"), req("sender_address"), req("receiver_address"), req("amount_commitment"),
            req("change_commitment"), req("ring_members"), req("ring_sig_c"), req("ring_sig_r"), req("key_image"),
            req("ephemeral_pubkey"), req("one_time_address"), req("amount"), req("fee"), req("timestamp"),
            req("block_index"), def("sender_pubkey", R"("")"), def("nonce", "0"), def("signed_at", "0"),
            def("signature", R"("")"), def("sig_version", "0")},
           t,
           R"({"tx_id":"tx01","sender_address":"CV1-a","receiver_address":"CV1-b","amount_commitment":"ac",)"
           R"("change_commitment":"cc","ring_members":["m"],"ring_sig_c":["c1","c2"],"ring_sig_r":["r"],)"
           R"("key_image":"ki","ephemeral_pubkey":"ep","one_time_address":"ota","amount":5,"fee":1,)"
           R"("timestamp":"2025-03-01 14:05:09 UTC","block_index":4294967295,"sender_pubkey":"spk",)"
           R"("nonce":18446744073709551615,"signed_at":-9223372036854775808,"signature":"sig","sig_version":255})"}};
}

template <>
std::vector<Case<MempoolTx>> cases() {
  MempoolTx m{{"ac", "cc", {"m"}, {"c"}, {"r"}, "ki", "ep", "ota"},
              {"spk", 9, -7, "sig", 1},
              "tx02", "CV1-a", "CV1-b", 5, 1, 3, 250, -7, true, true, 4294967295u, "1969-12-31 23:59:53 UTC"};
  // `claimed` and `receiver_claimed` have defaults but `relay_count` after them does not. An array
  // of 8 values therefore fails at position 10, with "invalid length 10", and 11 is the shortest
  // accepted length. Unlike in `Transaction`, the ring and signature keys may all be absent.
  return {{"MempoolTx",
           {req("tx_id"), req("sender"), req("receiver"), req("amount"), req("fee"), req("fee_rate"),
            req("size_bytes"), req("timestamp"), def("claimed", "false"), def("receiver_claimed", "false"),
            req("relay_count"), def("amount_commitment", R"("")"), def("change_commitment", R"("")"),
            def("ring_members", "[]"), def("ring_sig_c", "[]"), def("ring_sig_r", "[]"), def("key_image", R"("")"),
            def("ephemeral_pubkey", R"("")"), def("one_time_address", R"("")"), def("timestamp_human", R"("")"),
            def("sender_pubkey", R"("")"), def("nonce", "0"), def("signed_at", "0"), def("signature", R"("")"),
            def("sig_version", "0")},
           m,
           R"({"tx_id":"tx02","sender":"CV1-a","receiver":"CV1-b","amount":5,"fee":1,"fee_rate":3,"size_bytes":250,)"
           R"("timestamp":-7,"claimed":true,"receiver_claimed":true,"relay_count":4294967295,)"
           R"("amount_commitment":"ac","change_commitment":"cc","ring_members":["m"],"ring_sig_c":["c"],)"
           R"("ring_sig_r":["r"],"key_image":"ki","ephemeral_pubkey":"ep","one_time_address":"ota",)"
           R"("timestamp_human":"1969-12-31 23:59:53 UTC","sender_pubkey":"spk","nonce":9,"signed_at":-7,)"
           R"("signature":"sig","sig_version":1})"}};
}

// --- the generic checks ------------------------------------------------------------------------

template <class T>
class RecordForms : public ::testing::Test {};

using Records = ::testing::Types<MlsagSig, ClsagSig, ConfInput, ConfOutput, CoinbaseOutput, TransferTx, MigrationTx,
                                 OutputRecord, PoolEntry, ConfPool, ViewKey, Transaction, MempoolTx>;
// Each typed test below runs once for every type in this list. A new record needs both a `cases`
// specialisation and an entry here; with the specialisation alone it is not tested.
TYPED_TEST_SUITE(RecordForms, Records);

template <class T>
std::string write(const T& v) {
  return json::to_compact(v);
}

// Reads `input` and expects exactly `expected_text` when written again.
template <class T>
void expect_reads_as(const std::string& input, const std::string& expected_text) {
  // Compares the text written again and not the record, so the result also depends on the writer.
  // A failed ASSERT here leaves only this helper, and the caller goes on with its next input.
  SCOPED_TRACE(input);
  auto r = json::from_json<T>(input);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(write(*r), expected_text);
}

TYPED_TEST(RecordForms, CanonicalTextBothWays) {
  for (const auto& c : cases<TypeParam>()) {
    EXPECT_EQ(write(c.sample), c.canonical);
    auto r = json::from_json<TypeParam>(c.canonical);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r == c.sample) << c.canonical;
    // Inside a list the record is followed by `]` and not by the end of input, so its reader must
    // stop right after its own closing brace.
    std::string nested = "[" + c.canonical + "]";
    auto list = json::from_json<std::vector<TypeParam>>(nested);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(write(*list), nested);
  }
}

TYPED_TEST(RecordForms, OtherFormsWriteBackCanonical) {
  for (const auto& c : cases<TypeParam>()) {
    // `Json` keeps keys in the order they were parsed, so dumping `obj` unchanged would give the
    // canonical text again.
    const Json obj = Json::parse(c.canonical);
    // Keys the writer left out are put back with their defaults, so the array has a value for
    // every field: the first `ConfInput` row gets null in fifth place for `clsag`.
    const Json arr = to_array(obj, c.fields);
    const std::vector<std::string> inputs = {
        dump(reversed(obj)),                     // keys reordered; a nested tag after its content
        dump(with_unknown_keys(obj)),            // unknown keys with nested values at every level
        dump(reversed(with_unknown_keys(obj)), 2),
        dump(obj, 1, '\t') + "\r\n ",           // other white space, also after the value
        dump(arr),                               // array form
        dump(reversed(arr), 3),                  // array form holding reordered nested objects
    };
    for (const auto& in : inputs) expect_reads_as<TypeParam>(in, c.canonical);
  }
}

TYPED_TEST(RecordForms, MissingKeys) {
  for (const auto& c : cases<TypeParam>()) {
    const Json obj = Json::parse(c.canonical);
    for (const auto& f : c.fields) {
      if (!obj.contains(f.key)) continue;  // left out by the writer
      Json without = obj;
      without.erase(f.key);
      const std::string text = dump(without);
      if (f.absent == Absent::required) {
        auto r = json::from_json<TypeParam>(text);
        ASSERT_FALSE(r) << text;
        // That a key is absent is known only at the closing brace, the last character, so the
        // expected column equals the length of the text.
        EXPECT_EQ(r.error(), "missing field `" + f.key + "`" + at_end(text));
      } else {
        // Starts from the full object and not from `without`, so that a default replaces the value
        // where it stands. Added to `without`, the key would move to the end and the text would no
        // longer match the writer's order.
        Json expected = obj;
        set_default(expected, f);
        expect_reads_as<TypeParam>(text, dump(expected));
      }
    }
  }
}

TYPED_TEST(RecordForms, ShortArrays) {
  for (const auto& c : cases<TypeParam>()) {
    const Json obj = Json::parse(c.canonical);
    const Json arr = to_array(obj, c.fields);
    const std::size_t n = c.fields.size();
    // Tries each length from 0 to one below the full count, so the empty array is covered too.
    for (std::size_t k = 0; k < n; ++k) {
      Json shorter = Json::array();
      for (std::size_t i = 0; i < k; ++i) shorter.push_back(arr[i]);
      const std::string text = dump(shorter);
      // Looks for the first position from `k` on that cannot take a default; `n` means there is
      // none. For `OutputRecord` with `k` = 4, positions 4 and 5 have defaults and 6 is `height`,
      // so the error says length 6 although 4 values were given. With `k` = 7 only `coinbase` is
      // left, and the array reads.
      std::size_t first_needed = n;
      for (std::size_t i = k; i < n && first_needed == n; ++i)
        if (c.fields[i].absent != Absent::defaulted) first_needed = i;
      if (first_needed < n) {
        auto r = json::from_json<TypeParam>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), "invalid length " + std::to_string(first_needed) + ", expected " +
                                 length_expectation(c.name, n) + at_end(text));
      } else {
        // Every field from `k` on is set back, including those that held other values in the
        // sample.
        Json expected = obj;
        for (std::size_t i = k; i < n; ++i) set_default(expected, c.fields[i]);
        expect_reads_as<TypeParam>(text, dump(expected));
      }
    }
    // One value too many is refused as trailing characters, not as a wrong length. Only the start
    // of the message is compared, so the column is left open.
    Json longer = arr;
    longer.push_back(0);
    auto r = json::from_json<TypeParam>(dump(longer));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("trailing characters at line 1 column ", 0), 0u) << r.error();
  }
}

TYPED_TEST(RecordForms, DuplicateKeysAndWrongTypes) {
  for (const auto& c : cases<TypeParam>()) {
    const Json obj = Json::parse(c.canonical);
    // The canonical text without its closing brace, so that one more key can be added after a
    // valid, complete set.
    const std::string body = c.canonical.substr(0, c.canonical.size() - 1);
    for (const auto& f : c.fields) {
      if (!obj.contains(f.key)) continue;
      // The repeat fails at once, before its value: the value here would not even read.
      const std::string text = body + ",\"" + f.key + "\":" + dump(obj.at(f.key)) + "}";
      auto r = json::from_json<TypeParam>(text);
      ASSERT_FALSE(r) << text;
      // The 3 stands for the comma and the two quotes, which puts the column on the closing quote
      // of the repeated key. For `CoinbaseOutput` the body is 38 characters long, so repeating
      // `key` is reported at column 38 + 3 + 3 = 44.
      EXPECT_EQ(r.error(), "duplicate field `" + f.key + "` at line 1 column " +
                               std::to_string(body.size() + f.key.size() + 3));
    }
    const std::string expect = "expected struct " + c.name + " at line 1 column ";
    // The first entry spells out `std::pair` so that the element type can be deduced; the plain
    // braces after it convert to that type. Null is refused here as well: it may stand for an
    // optional field, but not for a whole record.
    for (const auto& [text, found] : {std::pair{"7", "integer `7`"}, {"\"x\"", "string \"x\""}, {"null", "null"},
                                      {"true", "boolean `true`"}}) {
      auto r = json::from_json<TypeParam>(text);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().rfind(std::string("invalid type: ") + found + ", " + expect, 0), 0u) << r.error();
    }
  }
}

}  // namespace
