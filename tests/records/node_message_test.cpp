// The 22 peer messages: each written as its hand-checked text, read back, and printed as the
// diagnostic lines show it; then the inputs a peer may send that must fail, with their texts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chain_samples.hpp"

namespace {

using namespace corvane;
using M = NodeMessage;

// One row serves three checks: `text` is both what the writer must produce and what the reader is
// given, and `diagnostic` is the expected output of `node_message_text`.
struct MessageCase {
  NodeMessage message;
  std::string text;
  std::string diagnostic;
};

// There are 27 rows for 22 variants: `ChainTip`, `Blocks` and `GetTx` appear twice and `TxInfo`
// three times, to cover an omitted field, an empty list, escaped text and the stages from no value
// to a filled one. A new variant needs at least one row here as well as a new count in the test
// that walks this table.
std::vector<MessageCase> message_cases() {
  const auto tx = chain_samples::pending();
  const auto conf = samples::migration();
  const auto block = chain_samples::block();
  const auto summary = chain_samples::summary();
  const auto lookup = chain_samples::lookup();
  // The texts of nested records come from the library's own writers, so the rows using them check
  // only the wrapping around a record: the tag, the field name and the brackets. A fault inside
  // the record's own text would appear on both sides and go unnoticed here.
  const std::string tx_json = json::to_compact(tx), tx_text = json::debug_text(tx);
  const std::string block_json = json::to_compact(block), block_text = json::debug_text(block);
  return {
      {{M::Hello{8001, 2, 57, "", true}},
       R"({"Hello":{"from_port":8001,"version":2,"height":57,"node_id":"","reachable":true}})",
       R"(Hello { from_port: 8001, version: 2, height: 57, node_id: "", reachable: true })"},
      {{M::PeerList{{"127.0.0.1:8001", "[::1]:8002"}}},
       R"({"PeerList":{"peers":["127.0.0.1:8001","[::1]:8002"]}})",
       R"(PeerList { peers: ["127.0.0.1:8001", "[::1]:8002"] })"},
      {{M::GetPeers{}}, R"("GetPeers")", "GetPeers"},
      {{M::NewTx{tx}}, R"({"NewTx":{"tx":)" + tx_json + "}}", "NewTx { tx: " + tx_text + " }"},
      {{M::NewConfTx{conf}},
       R"({"NewConfTx":{"tx":)" + json::to_compact(conf) + "}}",
       "NewConfTx { tx: Migration(" + json::debug_text(std::get<MigrationTx>(conf.body)) + ") }"},
      {{M::TxAck{"ab\"c", false, 18446744073709551615ull}},
       R"({"TxAck":{"tx_id":"ab\"c","accepted":false,"mempool":18446744073709551615}})",
       R"(TxAck { tx_id: "ab\"c", accepted: false, mempool: 18446744073709551615 })"},
      {{M::GetTx{std::string("t\tb\x1b\0\xc3\xa9\\", 8)}},
       "{\"GetTx\":{\"tx_id\":\"t\\tb\\u001b\\u0000\xc3\xa9\\\\\"}}",
       "GetTx { tx_id: \"t\\tb\\u{1b}\\0\xc3\xa9\\\\\" }"},
      {{M::GetMempool{500}}, R"({"GetMempool":{"limit":500}})", "GetMempool { limit: 500 }"},
      {{M::MempoolSnapshot{{tx, tx}}},
       R"({"MempoolSnapshot":{"txs":[)" + tx_json + "," + tx_json + "]}}",
       "MempoolSnapshot { txs: [" + tx_text + ", " + tx_text + "] }"},
      {{M::NewBlock{4294967295u, "h"}},
       R"({"NewBlock":{"block_index":4294967295,"hash":"h"}})",
       R"(NewBlock { block_index: 4294967295, hash: "h" })"},
      {{M::NewBlockFull{block}},
       R"({"NewBlockFull":{"block":)" + block_json + "}}",
       "NewBlockFull { block: " + block_text + " }"},
      {{M::GetStatus{}}, R"("GetStatus")", "GetStatus"},
      {{M::Status{65535, 3, 0, 61}},
       R"({"Status":{"port":65535,"peers":3,"mempool":0,"blocks":61}})",
       "Status { port: 65535, peers: 3, mempool: 0, blocks: 61 }"},
      {{M::GetChainTip{}}, R"("GetChainTip")", "GetChainTip"},
      {{M::ChainTip{61, "h", ""}},
       R"({"ChainTip":{"last_index":61,"last_hash":"h"}})",
       R"(ChainTip { last_index: 61, last_hash: "h", cumulative_work: "" })"},
      {{M::ChainTip{61, "h", "1234"}},
       R"({"ChainTip":{"last_index":61,"last_hash":"h","cumulative_work":"1234"}})",
       R"(ChainTip { last_index: 61, last_hash: "h", cumulative_work: "1234" })"},
      {{M::GetBlocksSince{120, 128}},
       R"({"GetBlocksSince":{"from_index":120,"limit":128}})",
       "GetBlocksSince { from_index: 120, limit: 128 }"},
      {{M::Blocks{{block}}},
       R"({"Blocks":{"blocks":[)" + block_json + "]}}",
       "Blocks { blocks: [" + block_text + "] }"},
      {{M::Blocks{}}, R"({"Blocks":{"blocks":[]}})", "Blocks { blocks: [] }"},
      {{M::Ping{}}, R"("Ping")", "Ping"},
      {{M::Pong{}}, R"("Pong")", "Pong"},
      {{M::GetChainSummary{}}, R"("GetChainSummary")", "GetChainSummary"},
      {{M::ChainSummary{summary}},
       R"({"ChainSummary":{"summary":{"height":61,"last_hash":")" + samples::h("hash") +
           R"(","last_block_time_ms":1767225600123,"minted_supply":3050,"max_supply":50000000,"difficulty":5,)"
           R"("current_reward":50,"total_tx":70,"total_fees":12,"stealth_outputs":2,"key_images":1,"mempool":3,)"
           R"("conf_pool":1,"privacy_activation_height":60}}})",
       R"(ChainSummary { summary: ChainSummary { height: 61, last_hash: ")" + samples::h("hash") +
           R"(", last_block_time_ms: 1767225600123, minted_supply: 3050, max_supply: 50000000, difficulty: 5, )"
           R"(current_reward: 50, total_tx: 70, total_fees: 12, stealth_outputs: 2, key_images: 1, mempool: 3, )"
           R"(conf_pool: 1, privacy_activation_height: 60 } })"},
      {{M::GetTx{"ct01"}}, R"({"GetTx":{"tx_id":"ct01"}})", R"(GetTx { tx_id: "ct01" })"},
      {{M::TxInfo{}}, R"({"TxInfo":{"info":null}})", "TxInfo { info: None }"},
      {{M::TxInfo{TxLookup{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}}},
       R"({"TxInfo":{"info":{"block_index":null,"block_hash":null,"legacy":null,"conf":null,"pending":true}}})",
       "TxInfo { info: Some(TxLookup { block_index: None, block_hash: None, legacy: None, conf: None, "
       "pending: "
       "true }) }"},
      {{M::TxInfo{lookup}},
       R"({"TxInfo":{"info":{"block_index":61,"block_hash":")" + samples::h("hash") + R"(","legacy":)" +
           json::to_compact(lookup.legacy) + R"(,"conf":)" + json::to_compact(lookup.conf) +
           R"(,"pending":false}}})",
       "TxInfo { info: Some(TxLookup { block_index: Some(61), block_hash: Some(\"" + samples::h("hash") +
           "\"), legacy: Some(" + json::debug_text(*lookup.legacy) + "), conf: Some(Migration(" +
           json::debug_text(std::get<MigrationTx>(lookup.conf->body)) + ")), pending: false }) }"},
  };
}

TEST(NodeMessage, EveryVariantWritesReadsAndPrints) {
  // Holds the alternatives met so far by their index in the variant, so several rows of one
  // message count once.
  std::set<std::size_t> variants;
  for (const auto& c : message_cases()) {
    SCOPED_TRACE(c.text);
    variants.insert(c.message.value.index());
    std::string out;
    write_node_message_json(c.message, out);
    EXPECT_EQ(out, c.text);
    auto back = read_node_message_json(c.text);
    // Leaves the test before `*back` is read from a failed result.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.message);
    EXPECT_EQ(node_message_text(c.message), c.diagnostic);
  }
  // Guards the table and not the writer: if the last row of some message is removed, the set falls
  // to 21 and this fails even though the remaining rows pass.
  EXPECT_EQ(variants.size(), 22u);
}

// These inputs differ from what the writer produces, so they are checked by the message they read
// as and not by text.
TEST(NodeMessage, OtherAcceptedFormsReadTheSameMessage) {
  const struct {
    std::string input;
    NodeMessage expected;
  } cases[] = {
      {R"({"Ping":null})", {M::Ping{}}},
      {" \t\"GetStatus\"\r\n", {M::GetStatus{}}},
      {R"({"GetChainTip" : null })", {M::GetChainTip{}}},
      {R"({"Hello":{"from_port":8001,"version":2,"height":57}})", {M::Hello{8001, 2, 57, "", true}}},
      {R"({"Hello":[8001,2,57]})", {M::Hello{8001, 2, 57, "", true}}},
      {R"({"Hello":[8001,2,57,"n1",false]})", {M::Hello{8001, 2, 57, "n1", false}}},
      {R"({"ChainTip":[7,"h"]})", {M::ChainTip{7, "h", ""}}},
      {R"({"TxInfo":{}})", {M::TxInfo{}}},
      {R"({"TxInfo":[null]})", {M::TxInfo{}}},
      {R"({"GetBlocksSince":{"limit":128,"x":{"from_index":1},"from_index":10}})",
       {M::GetBlocksSince{10, 128}}},
      {R"({"Get\u0050eers":null})", {M::GetPeers{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto m = read_node_message_json(c.input);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, c.expected);
  }
  // `cases[3]` is the `Hello` with three keys, picked by position, so a row inserted above it
  // would change what is tested. The loop has already asserted that it reads, which makes the
  // dereference valid. Written again, it gains `node_id` and `reachable`: the writer spells out
  // these defaults, unlike an empty `cumulative_work`.
  std::string out;
  write_node_message_json(*read_node_message_json(cases[3].input), out);
  EXPECT_EQ(out, R"({"Hello":{"from_port":8001,"version":2,"height":57,"node_id":"","reachable":true}})");
}

// Every optional field of the message set, absent, null (how writers put an absent optional
// value) and present, in the object and the array form.
TEST(NodeMessage, OptionalFieldsReadAbsentNullOrPresent) {
  // A filled lookup, so the last row shows the optional `info` present with a real record inside.
  const auto lookup = chain_samples::lookup();
  const std::string lookup_json = json::to_compact(lookup);
  // For `Hello`, null and absence both give "" and true, and a value that is present wins:
  // `"reachable":false` stays false beside a null `node_id`. The two are independent, so the rows
  // mix null in one with a value in the other. The array rows show null taking up its position,
  // with a shorter array leaving the rest to their defaults.
  const struct {
    std::string input;
    NodeMessage expected;
  } cases[] = {
      {R"({"Hello":{"from_port":8001,"version":2,"height":57}})", {M::Hello{8001, 2, 57, "", true}}},
      {R"({"Hello":{"from_port":8001,"version":2,"height":57,"node_id":null,"reachable":null}})",
       {M::Hello{8001, 2, 57, "", true}}},
      {R"({"Hello":{"reachable":null,"from_port":8001,"version":2,"height":57,"node_id":"n1"}})",
       {M::Hello{8001, 2, 57, "n1", true}}},
      {R"({"Hello":{"from_port":8001,"version":2,"height":57,"node_id":null,"reachable":false}})",
       {M::Hello{8001, 2, 57, "", false}}},
      {R"({"Hello":[8001,2,57,null,null]})", {M::Hello{8001, 2, 57, "", true}}},
      {R"({"Hello":[8001,2,57,null]})", {M::Hello{8001, 2, 57, "", true}}},
      {R"({"Hello":[8001,2,57,"n1",false]})", {M::Hello{8001, 2, 57, "n1", false}}},
      {R"({"ChainTip":{"last_index":7,"last_hash":"h"}})", {M::ChainTip{7, "h", ""}}},
      {R"({"ChainTip":{"last_index":7,"last_hash":"h","cumulative_work":null}})", {M::ChainTip{7, "h", ""}}},
      {R"({"ChainTip":[7,"h",null]})", {M::ChainTip{7, "h", ""}}},
      {R"({"ChainTip":{"last_index":7,"last_hash":"h","cumulative_work":"1234"}})", {M::ChainTip{7, "h", "1234"}}},
      {R"({"TxInfo":{}})", {M::TxInfo{}}},
      {R"({"TxInfo":{"info":null}})", {M::TxInfo{}}},
      {R"({"TxInfo":[null]})", {M::TxInfo{}}},
      {R"({"TxInfo":{"info":)" + lookup_json + "}}", {M::TxInfo{lookup}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto m = read_node_message_json(c.input);
    // On failure this leaves the whole test, so the rows after it and the refused inputs below do
    // not run.
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, c.expected);
  }
  // Null stands only for an absent value: required fields and wrong literals are still refused.
  for (const char* bad : {R"({"Hello":{"from_port":null,"version":2,"height":57}})",
                          R"({"Hello":{"from_port":8001,"version":2,"height":57,"reachable":nul}})",
                          R"({"Hello":{"from_port":8001,"version":2,"height":57,"node_id":5}})"})
    EXPECT_FALSE(read_node_message_json(bad)) << bad;
}

TEST(NodeMessage, RefusedInputsGiveTheirExactTexts) {
  // The names stand in the order the error text lists them, which is not the order of the table
  // above: `GetTx` and `TxInfo` come last. A new message must be put at its right place here,
  // since the text is compared whole.
  const std::string all22 =
      "expected one of `Hello`, `PeerList`, `GetPeers`, `NewTx`, `NewConfTx`, `TxAck`, `GetMempool`, "
      "`MempoolSnapshot`, `NewBlock`, `NewBlockFull`, `GetStatus`, `Status`, `GetChainTip`, `ChainTip`, "
      "`GetBlocksSince`, `Blocks`, `Ping`, `Pong`, `GetChainSummary`, `ChainSummary`, `GetTx`, `TxInfo`";
  const struct {
    std::string input;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{5:null}", "key must be a string at line 1 column 2"},
      {" { \n [", "key must be a string at line 2 column 2"},
      {R"({"Ping":null,"Pong":null})", "expected value at line 1 column 12"},
      {R"({"Ping":null)", "EOF while parsing an object at line 1 column 12"},
      {R"("Hello")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
      {R"("ping")", "unknown variant `ping`, " + all22 + " at line 1 column 6"},
      {R"({"Nope":null})", "unknown variant `Nope`, " + all22 + " at line 1 column 7"},
      {R"({"Ping":{}})", "invalid type: map, expected unit at line 1 column 8"},
      {R"({"Status":5})",
       "invalid type: integer `5`, expected struct variant NodeMessage::Status at line 1 column 11"},
      {R"({"Hello":[8001,2]})",
       "invalid length 2, expected struct variant NodeMessage::Hello with 5 elements at line 1 "
       "column 17"},
      {R"({"TxInfo":[]})",
       "invalid length 0, expected struct variant NodeMessage::TxInfo with 1 element at line 1 "
       "column 12"},
      {R"({"GetBlocksSince":{"from_index":10}})", "missing field `limit` at line 1 column 35"},
      {R"({"Status":{"port":8001,"peers":3,"mempool":0}})", "missing field `blocks` at line 1 column 45"},
      {R"({"Status":{"peers":3}})", "missing field `port` at line 1 column 21"},
      {R"({"TxAck":{"tx_id":"a","tx_id":"a"}})", "duplicate field `tx_id` at line 1 column 29"},
      {R"({"Hello":{"from_port":65536,"version":2,"height":1}})",
       "invalid value: integer `65536`, expected u16 at line 1 column 27"},
      {R"({"NewBlock":{"block_index":4294967296,"hash":"h"}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 37"},
      {R"({"GetMempool":{"limit":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {"\"Ping\"x", "trailing characters at line 1 column 7"},
      {"\"Ping\"\n\"Pong\"", "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto m = read_node_message_json(c.input);
    // An input that is accepted by mistake ends the test here, before `error()` is asked of a
    // result that holds a value.
    ASSERT_FALSE(m) << c.input;
    EXPECT_EQ(m.error(), c.error) << c.input;
  }
}

}  // namespace
