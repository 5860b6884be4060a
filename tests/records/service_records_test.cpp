// Rules particular to the mesh records, the wallet file and history, and the staking,
// masternode, governance, portfolio and faucet records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "chain_samples.hpp"
#include "record_forms.hpp"

namespace {

using namespace corvane;
using records_test::Json;
using records_test::BadInput;
using records_test::expect_errors;


// Every spelling in inputs must read as the same value, and that value must be written back as the
// one canonical text, whatever form it came from. A failed ASSERT_TRUE leaves only this helper, so
// the calling test goes on with its next check.
template <class T>
void expect_reads(const std::vector<std::string>& inputs, const T& expected, const std::string& canonical) {
  for (const auto& input : inputs) {
    auto v = json::from_json<T>(input);
    ASSERT_TRUE(v) << input << ": " << v.error();
    EXPECT_EQ(*v, expected) << input;
    EXPECT_EQ(json::to_compact(*v), canonical) << input;
  }
}

// Covers the envelope of a mesh item, a tag under t and the content under d. The content can come
// before the tag that says how to read it, so a reader must be able to keep d until t is known.
TEST(MeshPayload, TagAndContentInEitherOrderAndEveryKind) {
  const TipBeacon b = chain_samples::beacon();
  const std::string d = json::to_compact(b);
  const std::string canonical = R"({"t":"Tip","d":)" + d + "}";
  std::string out;
  write_mesh_payload_json(MeshPayload{b}, out);
  EXPECT_EQ(out, canonical);
  // Besides the canonical text, the inputs put d first, surround both keys with unknown ones, use
  // the two-element array form and add whitespace. The unknown values hold a t and a d of their
  // own, which must be skipped and not taken for the envelope's keys. The tag may also be written
  // as {"Tip":null}.
  expect_reads<MeshPayload>(
      {canonical, R"({"d":)" + d + R"(,"t":"Tip"})",
       R"({"x":{"t":"Tx"},"d":)" + d + R"(,"y":[1,{"d":2}],"t":{"Tip":null},"z":"t"})",
       R"(["Tip",)" + d + "]", " { \"t\" : \"Tip\" ,\n \"d\" : " + json::to_pretty(b) + " } "},
      MeshPayload{b}, canonical);

  // Each kind round-trips; a confidential item keeps its own envelope.
  for (const MeshPayload& p : {MeshPayload{chain_samples::pending()}, MeshPayload{chain_samples::block()},
                               MeshPayload{samples::clsag_transfer()}}) {
    const std::string text = json::to_compact(p);
    auto back = read_mesh_payload_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p);
  }
  // rfind with start 0 can match only at the beginning, so a result of 0 means the text starts
  // with this prefix. The kind key belongs to the confidential item's own envelope, nested inside
  // d.
  EXPECT_EQ(json::to_compact(MeshPayload{samples::clsag_transfer()})
                .rfind(R"({"t":"Conf","d":{"kind":"Transfer",)", 0),
            0u);
  EXPECT_EQ(json::debug_text(MeshPayload{b}), "Tip(" + json::debug_text(b) + ")");

  // Columns count from 1 and name the last character read. In {"t":"Tip"} the lack of d shows only
  // at the closing brace, column 11, while a repeated t is reported at the end of the second key,
  // column 14. When both keys are absent, t is named first. The {"Tip":null} spelling of the tag
  // is accepted in an object but not as the first element of an array. 4294967296 is 2^32, one
  // more than a u32 holds.
  expect_errors<MeshPayload>({
      {R"({"t":"Tip"})", "missing field `d` at line 1 column 11"},
      {R"({"d":{}})", "missing field `t` at line 1 column 8"},
      {R"({"x":1})", "missing field `t` at line 1 column 7"},
      {R"({"t":"Tip","t":"Tip"})", "duplicate field `t` at line 1 column 14"},
      {R"({"d":1,"d":1})", "duplicate field `d` at line 1 column 10"},
      {R"({"t":"tip","d":{}})",
       "unknown variant `tip`, expected one of `Tx`, `Tip`, `Block`, `Conf` at line 1 column 10"},
      {R"({"t":{"Tip":1},"d":{}})", "invalid type: integer `1`, expected unit at line 1 column 13"},
      {R"([{"Tip":null},{}])", "invalid type: map, expected variant identifier at line 1 column 1"},
      {R"([])", "invalid length 0, expected adjacently tagged enum MeshPayload at line 1 column 2"},
      {R"(["Tip"])", "invalid length 1, expected adjacently tagged enum MeshPayload at line 1 column 7"},
      {R"({"t":"Tip","d":{"net":"n","height":4294967296,"hash":"h"}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 45"},
      {R"({"t":"Tip","d":["n",1]})",
       "invalid length 2, expected struct TipBeacon with 6 elements at line 1 column 22"},
  });
}

// The bytes are taken as unsigned char because a plain char may be negative for values from 0x80
// up, and shifting it would then give an index outside the digit table.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Reverses hex() pair by pair. The condition i + 1 < size() means a last digit without a partner
// is ignored, and empty text gives an empty result.
std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// Walks an item through the whole frame path: serialize, cut into pieces, write each as a frame,
// read the frames back, join the decoded pieces and parse the result. The frames are joined in the
// order they were written, so i and n are carried but not used for sorting.
TEST(Frame, PiecesCutInsideCharactersRejoinToTheItemBytes) {
  TipBeacon b = chain_samples::beacon();
  b.node_id = "nœud-é€𝄞";  // two-, three- and four-byte characters
  const std::string item = json::to_compact(MeshPayload{b});
  // Seven bytes is short enough to give many frames and lets cuts fall inside the multi-byte
  // characters of node_id. Such a piece is not valid UTF-8 on its own, which is why its bytes
  // travel as hex.
  const std::size_t piece = 7;
  // Division rounded up, so a partial last piece still gets a frame: 15 bytes would give (15 + 6)
  // / 7 = 3 frames of 7, 7 and 1 bytes. The last substr call stops at the end of the item.
  const auto n = static_cast<std::uint16_t>((item.size() + piece - 1) / piece);
  std::vector<std::string> events;
  for (std::uint16_t i = 0; i < n; ++i) {
    std::string text;
    write_frame_json(
        Frame{1, b.net.substr(0, 16), "key", i, n, hex(std::string_view(item).substr(i * piece, piece))},
        text);
    events.push_back(text);
  }
  std::string joined;
  for (const auto& e : events) {
    auto f = read_frame_json(e);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->net, b.net.substr(0, 16));
    joined += unhex(f->d);
  }
  EXPECT_EQ(joined, item);
  // The payload is parsed only after joining, since a single piece is just a fragment of JSON.
  auto back = read_mesh_payload_json(joined);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(std::get<TipBeacon>(back->value).node_id, b.node_id);

  // The limits are 65535 for i and 255 for v. The column is that of the last digit of the
  // offending number.
  expect_errors<Frame>({
      {R"({"v":1,"net":"n","id":"k","i":70000,"n":1,"d":""})",
       "invalid value: integer `70000`, expected u16 at line 1 column 35"},
      {R"({"v":256,"net":"n","id":"k","i":0,"n":1,"d":""})",
       "invalid value: integer `256`, expected u8 at line 1 column 8"},
  });
}

// Secrets are kept out of the diagnostic text and cleared from memory by wipe_secret, yet the JSON
// form must still carry them, since it is what the wallet is read back from.
TEST(WalletFile, SecretsNeverShowAndArePurgedFromMemory) {
  const WalletFile w = chain_samples::wallet_file();
  const std::string text = json::debug_text(w);
  EXPECT_EQ(text.find(w.scan_private), std::string::npos);
  EXPECT_EQ(text.find(w.spend_private), std::string::npos);
  EXPECT_EQ(text.find("abandon"), std::string::npos);
  EXPECT_NE(text.find(w.address), std::string::npos);

  std::string secret = w.spend_private;
  // The capacity is read before the wipe, so the comparison covers the whole buffer and not just
  // the bytes the secret occupied.
  const std::size_t cap = secret.capacity();
  wipe_secret(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(std::string_view(secret.data(), cap), std::string(cap, '\0'));

  // A missing phrase is written as null rather than left out. On reading, null and an absent key
  // mean the same, as the inputs below show.
  WalletFile no_phrase = w;
  no_phrase.seed_phrase.reset();
  std::string body;
  write_wallet_file_json(no_phrase, body);
  EXPECT_EQ(body, R"({"address":")" + w.address + R"(","scan_private":")" + w.scan_private +
                      R"(","spend_private":")" + w.spend_private +
                      R"(","balance":1234,"version":"4.0.0","seed_phrase":null})");
  Json obj = Json::parse(body);
  obj.erase("seed_phrase");
  // The array form lists the values by position. Stopping after version leaves five of six, which
  // is enough because only the last field, the seed phrase, may be absent.
  Json arr = records_test::to_array(
      obj, {{"address"}, {"scan_private"}, {"spend_private"}, {"balance"}, {"version"}});
  expect_reads<WalletFile>({body, obj.dump(), arr.dump()}, no_phrase, body);
  // Removing version as well leaves four values, and that field is required. The message still
  // counts six elements, the optional one included.
  arr.erase(4);
  auto short_body = read_wallet_file_json(arr.dump());
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error(), "invalid length 4, expected struct WalletFile with 6 elements" +
                                    records_test::at_end(arr.dump()));
}

// Moves from single status and direction values to whole history entries, since a history file
// combines them.
TEST(WalletTx, StatusAndDirectionForms) {
  // A variant with fields can hold them as an object or as a positional array. Unknown keys such
  // as x are skipped.
  const TxStatus confirmed{TxStatus::Confirmed{3}};
  expect_reads<TxStatus>({R"({"Confirmed":{"confirmations":3}})", R"({"Confirmed":[3]})",
                          R"({"Confirmed":{"x":[],"confirmations":3}})"},
                         confirmed, R"({"Confirmed":{"confirmations":3}})");
  expect_reads<TxStatus>({R"("Pending")", R"({"Pending":null})"}, TxStatus{}, R"("Pending")");
  // Confirmed needs its count, so the bare string is refused, while Pending carries nothing and
  // accepts only null as content. An object may name just one variant: after {"Pending":null a
  // second key is an error. In [1,2] the one field takes the 1, and the extra 2 is reported as
  // trailing.
  expect_errors<TxStatus>({
      {R"("Confirmed")", "invalid type: unit variant, expected struct variant at line 1 column 11"},
      {R"({"Confirmed":{}})", "missing field `confirmations` at line 1 column 15"},
      {R"({"Confirmed":{"confirmations":1,"confirmations":1}})",
       "duplicate field `confirmations` at line 1 column 47"},
      {R"({"Confirmed":[]})",
       "invalid length 0, expected struct variant TxStatus::Confirmed with 1 element at line 1 column 15"},
      {R"({"Confirmed":[1,2]})", "trailing characters at line 1 column 17"},
      {R"({"Pending":0})", "invalid type: integer `0`, expected unit at line 1 column 12"},
      {R"({"Pending":null,"Confirmed":[1]})", "expected value at line 1 column 15"},
      {R"("Done")", "unknown variant `Done`, expected `Pending` or `Confirmed` at line 1 column 6"},
      {R"(5)", "expected value at line 1 column 1"},
  });
  expect_reads<TxDirection>({R"("Received")", R"({"Received":null})"}, TxDirection::Received,
                            R"("Received")");
  // Variant names are compared with their case, so the lowercase spelling is unknown.
  expect_errors<TxDirection>({
      {R"("received")",
       "unknown variant `received`, expected one of `Sent`, `Received`, `Mining`, `Change` at line 1 column "
       "10"},
  });

  // Every direction with both statuses, as the history file holds them.
  std::vector<WalletTx> history;
  // Four directions with two statuses give eight entries. Each push_back stores a copy, so
  // changing e afterwards leaves the first entry of the pair alone. The even indexes keep the
  // sample's status, and the odd ones are pending without a block height.
  for (TxDirection d : {TxDirection::Sent, TxDirection::Received, TxDirection::Mining, TxDirection::Change}) {
    WalletTx e = chain_samples::wallet_tx();
    e.direction = d;
    history.push_back(e);
    e.status = TxStatus{};
    e.block_height.reset();
    history.push_back(e);
  }
  auto back = json::from_json<std::vector<WalletTx>>(json::to_pretty(history));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, history);
  EXPECT_EQ(json::to_pretty(std::vector<WalletTx>{}), "[]");
  // Entry 1 is the pending Sent one. Its empty height must appear as an explicit null directly
  // before the status.
  EXPECT_NE(json::to_pretty(history[1]).find("\"block_height\": null,\n  \"status\": \"Pending\","),
            std::string::npos);
  // The text also lacks later fields, yet the error is about timestamp: a wrong type is reported
  // when it is met, and missing fields only once the object ends.
  expect_errors<WalletTx>({
      {R"({"tx_id":"t","direction":"Sent","amount":1,"fee":0,"address":"a","timestamp":5})",
       "invalid type: integer `5`, expected a string at line 1 column 78"},
  });
}

TEST(ServiceRecords, EnumNamesNumbersAndFlags) {
  Masternode m = chain_samples::masternode();
  Json obj = Json::parse(json::to_compact(m));
  // The sample already has this status, so the longer spelling must read as an equal record and be
  // written back as the plain string.
  obj["status"] = Json::parse(R"({"Waiting":null})");
  expect_reads<Masternode>({obj.dump()}, m, json::to_compact(m));
  obj["status"] = "Paused";
  const std::string paused = obj.dump();
  // Passing the text without its last character moves the expected column from the closing brace
  // to the end of the value before it. This relies on status being the last key in the dump.
  expect_errors<Masternode>(
      {{paused, "unknown variant `Paused`, expected one of `Active`, `Inactive`, `Waiting`" +
                    records_test::at_end(paused.substr(0, paused.size() - 1))}});
  expect_errors<ProposalStatus>(
      {{R"("Open")",
        "unknown variant `Open`, expected one of `Active`, `Passed`, `Rejected`, `Expired` "
        "at line 1 column 6"}});
  expect_errors<VoteChoice>({
      {R"("Maybe")", "unknown variant `Maybe`, expected one of `Yes`, `No`, `Abstain` at line 1 column 7"},
      {R"({"No":1})", "invalid type: integer `1`, expected unit at line 1 column 7"},
      {R"(1)", "expected value at line 1 column 1"},
  });
  expect_reads<Vote>({R"({"voter":"v","choice":{"No":null},"weight":10,"time":-1})"},
                     Vote{"v", VoteChoice::No, 10, -1},
                     R"({"voter":"v","choice":"No","weight":10,"time":-1})");

  const std::string stake =
      R"({"address":"a","amount":%,"locked_since":-1,"unlock_time":0,"rewards":0,"active":true})";
  // Puts raw JSON text in place of the % mark. Because nothing parses it on the way, 1e3 and
  // 1000.0 reach the reader exactly as typed.
  auto with = [&](const std::string& v) {
    return stake.substr(0, stake.find('%')) + v + stake.substr(stake.find('%') + 1);
  };
  // A number with a fraction or an exponent is a floating point value even when it is whole. Both
  // 1e3 and 1000.0 are therefore refused for a u64 and shown as 1000.0, and only the columns, 27
  // and 30, follow the typed length.
  expect_errors<Stake>({
      {with("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {with("1000.0"), "invalid type: floating point `1000.0`, expected u64 at line 1 column 30"},
      {with("1e3"), "invalid type: floating point `1000.0`, expected u64 at line 1 column 27"},
      {R"({"address":"a","amount":1,"locked_since":0,"unlock_time":0,"rewards":0,"active":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 81"},
      {R"({"address":"a","amount":1,"locked_since":0,"unlock_time":0,"rewards":0,"active":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 86"},
      {R"({"address":"a","locked_since":0})", "missing field `amount` at line 1 column 32"},
  });
  // The largest u64, 2^64 - 1, must survive digit for digit. A double would round it to 2^64.
  auto max = json::from_json<Stake>(with("18446744073709551615"));
  ASSERT_TRUE(max) << max.error();
  EXPECT_EQ(json::to_compact(*max), with("18446744073709551615"));
  EXPECT_EQ(json::to_pretty(std::vector<Stake>{}), "[]");
  EXPECT_EQ(json::from_json<std::vector<Stake>>("[]").value(), std::vector<Stake>{});
}

TEST(Portfolio, AmountsAreFiniteDoublesInTheirShortestForm) {
  // Whole values keep a ".0", so they stay recognizable as floating point. Large exponents carry a
  // plus sign, as in 1e+16, while small ones are written without padding, as in 1e-6.
  const struct {
    double value;
    const char* text;
  } amounts[] = {{0.5, "0.5"},
                 {3, "3.0"},
                 {1e16, "1e+16"},
                 {0.000001, "1e-6"},
                 {-2.5, "-2.5"},
                 {0.001234, "0.001234"},
                 {94000, "94000.0"},
                 {0.0000015, "1.5e-6"},
                 {0, "0.0"},
                 {-0.0, "-0.0"},
                 {std::numeric_limits<double>::max(), "1.7976931348623157e+308"}};
  for (const auto& a : amounts) {
    const std::string text =
        R"({"symbol":"BTC","name":"Bitcoin","amount":)" + std::string(a.text) + R"(,"icon":"₿"})";
    const CryptoBalance b{"BTC", "Bitcoin", *FiniteAmount::make(a.value), "₿"};
    EXPECT_EQ(json::to_compact(b), text);
    auto back = json::from_json<CryptoBalance>(text);
    ASSERT_TRUE(back) << back.error();
    // Negative zero compares equal to zero, so the value check below would not notice a lost sign.
    // Comparing the sign bits does.
    EXPECT_EQ(std::signbit(back->amount.value()), std::signbit(a.value));
    EXPECT_EQ(back->amount.value(), a.value) << a.text;
  }
  // An integer is accepted where a double is expected, and comes back out as 7.0.
  auto seven = json::from_json<CryptoBalance>(R"(["ZPHR","Zephyrium",7,"Z"])");
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(json::to_compact(seven->amount), "7.0");

  // A value that would be written as null is never held, so no unreadable file is written.
  for (double bad :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(FiniteAmount::make(bad));
  // null is not a number here, and 1e400 lies beyond the largest double, about 1.8e308, so it is
  // an error and not infinity.
  expect_errors<CryptoBalance>({
      {R"({"symbol":"s","name":"n","amount":null,"icon":"i"})",
       "invalid type: null, expected f64 at line 1 column 38"},
      {R"({"symbol":"s","name":"n","amount":1e400,"icon":"i"})", "number out of range at line 1 column 39"},
  });
  EXPECT_EQ(json::to_pretty(Portfolio{"ZS1a", {}}), "{\n  \"address\": \"ZS1a\",\n  \"balances\": []\n}");
}

TEST(FaucetRequest, ObjectOrOneValueArray) {
  // The unknown amount key is ignored, so both spellings give the same request. The array form
  // must hold the one value.
  expect_reads<FaucetRequest>({R"({"address":"ZS1x","amount":5})", R"(["ZS1x"])"}, FaucetRequest{"ZS1x"},
                              R"({"address":"ZS1x"})");
  expect_errors<FaucetRequest>({
      {"[]", "invalid length 0, expected struct FaucetRequest with 1 element at line 1 column 2"},
      {"{}", "missing field `address` at line 1 column 2"},
  });
}

}  // namespace
