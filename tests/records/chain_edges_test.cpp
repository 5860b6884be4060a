// Rules particular to the block, chain-state, summary, lookup, peer-book and node-status
// records, and the hand-written files they must reproduce byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "chain_samples.hpp"
#include "record_forms.hpp"

namespace {

using namespace corvane;
using records_test::golden;
using records_test::BadInput;
using records_test::expect_errors;
using records_test::Json;


// Feeds small JSON texts and hand-built records through the readers and writers, and checks the
// exact bytes written or the exact error text with its column. Most tests write a record, read the
// text back and compare, so a changed default, key order or number form shows up as a mismatch.
// Bad inputs go as pairs of text and expected error. The block text below is the shortest form the
// writer gives, and two block tests share it both as expected output and as input.
const std::string kMinimalBlock =
    R"({"index":1,"timestamp":1700000000000,"merkle_root":"","data":"d","previous_hash":"0","hash":"h",)"
    R"("nonce":0,"tx_count":0,"fees_collected":0,"transactions":[]})";

TEST(MinedBlock, EmptyConfidentialListAndAbsentCoinbaseLeaveNoKey) {
  MinedBlock b;
  b.index = 1;
  b.timestamp = 1700000000000;
  b.data = "d";
  b.previous_hash = "0";
  b.hash = "h";
  std::string out;
  write_mined_block_json(b, out);
  EXPECT_EQ(out, kMinimalBlock);

  // The first input gives the late keys as empty or null and leaves out merkle_root. The second is
  // the positional form, which stops after nine of the twelve values. Both must read as the same
  // block, so the last three places may be missing from an array.
  for (const std::string& input : std::vector<std::string>{
           R"({"index":1,"timestamp":1700000000000,"data":"d","previous_hash":"0","hash":"h","nonce":0,)"
           R"("tx_count":0,"fees_collected":0,"conf_txs":[],"coinbase_output":null})",
           std::string(R"([1,1700000000000,"","d","0","h",0,0,0])"),
       }) {
    auto back = read_mined_block_json(input);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, b);
    // Reading and writing again brings either form back to the minimal text: empty conf_txs and a
    // null coinbase_output vanish, while empty merkle_root and transactions stay.
    EXPECT_EQ(json::to_compact(*back), kMinimalBlock);
  }
  // A null coinbase output still counts as the key given.
  auto dup = read_mined_block_json(
      R"({"coinbase_output":null,"coinbase_output":null,"index":1,"timestamp":1,"data":"","previous_hash":"",)"
      R"("hash":"","nonce":0,"tx_count":0,"fees_collected":0})");
  ASSERT_FALSE(dup);
  // Column 41 is the closing quote of the second key, so the repeat is refused as soon as the key
  // is read, before its value.
  EXPECT_EQ(dup.error(), "duplicate field `coinbase_output` at line 1 column 41");
}

TEST(MinedBlock, TimestampIsA128BitDigitRun) {
  // This is 2^128 - 1, the largest value that fits; the first error case below is the same number
  // plus one.
  const std::string max = "340282366920938463463374607431768211455";
  const std::string text =
      R"({"index":4294967295,"timestamp":)" + max +
      R"(,"merkle_root":"","data":"","previous_hash":"","hash":"","nonce":18446744073709551615,)"
      R"("tx_count":0,"fees_collected":0,"transactions":[]})";
  auto b = read_mined_block_json(text);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->timestamp, ~json::u128{0});
  EXPECT_EQ(b->index, 4294967295u);
  EXPECT_EQ(json::to_compact(*b), text);

  // The timestamp value starts at column 24, after 23 characters of prefix, which is what the
  // columns below count from.
  auto with_ts = [](const std::string& ts) { return R"({"index":1,"timestamp":)" + ts + R"(,"data":""})"; };
  // Timestamps take plain digits only: in 5.0 the number ends at the 5, so the dot at column 25 is
  // reported as a missing comma. The 39-digit overflow is reported at its last digit, 24 + 38 =
  // 62. A bad value is reported where it stands, before absent fields are looked for. [1,2] gives
  // length 3 because merkle_root in the third place may be absent, and data in the fourth is the
  // first value that must be there.
  expect_errors<MinedBlock>({
      {with_ts("340282366920938463463374607431768211456"), "number out of range at line 1 column 62"},
      {with_ts("-1"), "number out of range at line 1 column 24"},
      {with_ts("\"5\""), "invalid number at line 1 column 24"},
      {with_ts("null"), "invalid number at line 1 column 24"},
      {with_ts("01"), "invalid number at line 1 column 25"},
      {with_ts("5.0"), "expected `,` or `}` at line 1 column 25"},
      {"[1,5e3]", "expected `,` or `]` at line 1 column 5"},
      {R"({"index":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"index":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
      {R"({"index":1,"transactions":null})", "invalid type: null, expected a sequence at line 1 column 30"},
      {R"([1,2])", "invalid length 3, expected struct MinedBlock with 12 elements at line 1 column 5"},
  });
}

TEST(MinedBlock, BlockFileIsOneCompactArrayAndOneBadBlockFailsIt) {
  const std::vector<MinedBlock> chain = {chain_samples::block(), *read_mined_block_json(kMinimalBlock)};
  std::string file;
  write_mined_block_list_json(chain, file);
  EXPECT_EQ(file, "[" + json::to_compact(chain[0]) + "," + kMinimalBlock + "]");
  auto back = read_mined_block_list_json(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, chain);
  EXPECT_EQ(clone_mined_block(chain[0]), chain[0]);

  // One incomplete block makes the whole list fail; the good block before it is not returned.
  auto bad = read_mined_block_list_json("[" + kMinimalBlock + R"(,{"index":2}])");
  ASSERT_FALSE(bad);
  // The missing field is noticed at the closing brace of the second block: one bracket, the first
  // block, a comma, then eleven characters up to that brace, which makes size + 13.
  EXPECT_EQ(bad.error(),
            "missing field `timestamp` at line 1 column " + std::to_string(kMinimalBlock.size() + 13));
}

TEST(ChainState, GoldenFileIsWrittenSortedAndReadBack) {
  ChainState s;
  s.block_height = 2;
  s.minted_supply = 100;
  s.last_block_hash = "00ab";
  s.last_block_time = -1;
  s.total_tx_count = 3;
  s.total_fees = 1;
  // The three names are added out of order and one holds a quote and a non-ASCII letter, so
  // sorting and escaping are both tested. The zero balance must survive too, since the state read
  // back is compared whole.
  s.balances["CV1é\"q"] = 0;
  s.balances["CV1bob"] = 40;
  s.balances["CV1alice"] = 60;
  s.spent_key_images = {"ki-b", "ki-a"};
  OutputRecord o;
  o.key = "k0";
  o.commitment = "c0";
  o.tx_pubkey = "t0";
  o.amount = 50;
  o.height = 1;
  o.coinbase = true;
  s.outputs = {o};
  // All 128 bits are set here, and the sample below holds 1000 shifted by 64, so a path through a
  // 64-bit integer or a double would lose digits.
  s.work.cumulative = ~json::u128{0};
  s.work.recent = {{2, json::u128{1000} << 64, 16}};

  const std::string file = golden("chain_state.json");
  std::string out;
  write_chain_state_json(s, out);
  EXPECT_EQ(out, file);
  auto back = read_chain_state_json(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(ChainState, DefaultsRepeatsAndWorkForms) {
  const std::string head =
      R"({"block_height":0,"minted_supply":0,"difficulty":4,"last_block_hash":"0","last_block_time":1767225600,)"
      R"("total_tx_count":0,"total_fees":0)";
  // Balances, key images, outputs and work may all be absent; they read as empty. The expected
  // state sets just the time, so difficulty 4 and hash "0" must also be the struct's own defaults.
  auto fresh = read_chain_state_json(head + "}");
  ASSERT_TRUE(fresh) << fresh.error();
  ChainState expected;
  expected.last_block_time = 1767225600;
  EXPECT_EQ(*fresh, expected);
  EXPECT_EQ(json::to_pretty(*fresh),
            "{\n  \"block_height\": 0,\n  \"minted_supply\": 0,\n  \"difficulty\": 4,\n  "
            "\"last_block_hash\": \"0\",\n"
            "  \"last_block_time\": 1767225600,\n  \"total_tx_count\": 0,\n  \"total_fees\": 0,\n  "
            "\"balances\": {},\n"
            "  \"spent_key_images\": [],\n  \"outputs\": [],\n  \"work\": {\n    \"cumulative\": 0,\n"
            "    \"recent\": []\n  }\n}");

  // Repeats inside a map or set are accepted, unlike a repeated field name in a record: the later
  // balance, 7, replaces 5, and the two equal key images become one.
  auto repeats = read_chain_state_json(head + R"(,"balances":{"a":5,"a":7},"spent_key_images":["k","k"]})");
  ASSERT_TRUE(repeats) << repeats.error();
  EXPECT_EQ(repeats->balances, (std::map<std::string, std::uint64_t>{{"a", 7}}));
  EXPECT_EQ(repeats->spent_key_images, std::set<std::string>{"k"});

  // Both tracker fields have defaults, so an empty object, an empty array and an array holding
  // just the first value all give a fresh tracker.
  for (const char* work : {R"({})", R"([])", R"([0])", R"({"recent":[]})"}) {
    auto v = json::from_json<WorkTracker>(work);
    ASSERT_TRUE(v) << work << ": " << v.error();
    EXPECT_EQ(*v, WorkTracker{});
  }
  // A sample inside the tracker has no such leniency: each of these leaves out one of its three
  // values and is refused.
  expect_errors<WorkTracker>({
      {R"({"cumulative":340282366920938463463374607431768211456})",
       "number out of range at line 1 column 53"},
      {R"({"recent":[{"height":1,"work":2}]})", "missing field `timestamp` at line 1 column 32"},
      {R"({"recent":[[1,2]]})",
       "invalid length 2, expected struct WorkSample with 3 elements at line 1 column 16"},
  });
  // An exponent makes a number floating point even when its value is whole, so 1e2 is refused as
  // 100.0.
  expect_errors<ChainState>({
      {R"({"difficulty":-1})", "invalid value: integer `-1`, expected usize at line 1 column 16"},
      {R"({"difficulty":1e2})", "invalid type: floating point `100.0`, expected usize at line 1 column 17"},
      {R"({"block_height":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 18"},
  });
}

TEST(ChainSummaryAndLookup, CountsBigTimesAndPendingLookups) {
  auto s = chain_samples::summary();
  // 2^100 is far beyond 64 bits and must still be written as plain digits.
  s.last_block_time_ms = json::u128{1} << 100;
  auto back = read_chain_summary_json(json::to_compact(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  EXPECT_NE(json::to_compact(s).find("\"last_block_time_ms\":1267650600228229401496703205376,"),
            std::string::npos);
  expect_errors<ChainSummary>({
      {R"({"mempool":-1})", "invalid value: integer `-1`, expected usize at line 1 column 13"},
      {R"({"height":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 12"},
  });

  const TxLookup pending{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true};
  for (const char* input : {R"({"pending":true})", R"([null,null,null,null,true])"}) {
    auto v = read_tx_lookup_json(input);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, pending);
  }
  std::string out;
  write_tx_lookup_json(pending, out);
  // Absent parts of a lookup are written as null, whereas a block leaves out the key of an absent
  // coinbase output.
  EXPECT_EQ(out, R"({"block_index":null,"block_hash":null,"legacy":null,"conf":null,"pending":true})");
  // Success holding an empty optional means that the text was null, which is different from a
  // failed read; the spaces around it are accepted.
  auto none = read_opt_tx_lookup_json(" null ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // The optional parts accept null, but pending is a plain boolean and does not.
  expect_errors<TxLookup>({
      {R"({"pending":null})", "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"block_hash":null,"block_hash":"h","pending":true})",
       "duplicate field `block_hash` at line 1 column 31"},
      {R"({"block_index":4294967296,"pending":true})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
  });

  // A transparent transaction without its signature keys reads with their defaults.
  Json legacy = Json::parse(json::to_compact(chain_samples::transfer()));
  for (const char* k : {"sender_pubkey", "nonce", "signed_at", "signature", "sig_version"}) legacy.erase(k);
  auto lookup = read_tx_lookup_json(R"({"legacy":)" + legacy.dump() + R"(,"pending":false})");
  ASSERT_TRUE(lookup) << lookup.error();
  EXPECT_EQ(lookup->legacy->signature, "");
  EXPECT_NE(json::to_compact(*lookup).find(R"("sender_pubkey":"","nonce":0,"signed_at":0,"signature":"")"),
            std::string::npos);
}

TEST(PeerFile, GoldenFileListsPeersByLastContactThenAddress) {
  // The fourth value decides the order, highest first: a and c both have 9, so the address puts a
  // before c, and b with 5 comes last. They are added as b, c, a to show that the file order does
  // not depend on insertion.
  PeerFile f{1, 1767225700, {}};
  f.peers.push_back(PeerRecord{"b:8001", "", 0, 5, 0, 0, 0, 1767229300, 0});
  f.peers.push_back(PeerRecord{"c:8001", "pex", 2, 9, 10, 1, 5, 0, 60});
  f.peers.push_back(PeerRecord{"a:8001", "seed", 1, 9, 9, 0, 0, 0, 4294967295u});
  const std::string file = golden("peers.json");
  std::string out;
  write_peer_file_json(f, out);
  EXPECT_EQ(out, file);
  auto back = read_peer_file_json(file);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->peers.size(), 3u);
  EXPECT_EQ(back->peers[0].addr, "a:8001");
  // The peer b is last in the file but still first in f, so writing must sort without reordering
  // the caller's list.
  EXPECT_EQ(back->peers[2], f.peers[0]);

  // The address is the one field a peer must have; the rest fall back to the record's defaults.
  auto minimal = read_peer_file_json(R"({"version":1,"updated":0,"peers":[{"addr":"x:1"}]})");
  ASSERT_TRUE(minimal) << minimal.error();
  PeerRecord only_addr;
  only_addr.addr = "x:1";
  EXPECT_EQ(minimal->peers[0], only_addr);
  expect_errors<PeerFile>({
      {R"({"version":1,"updated":0,"peers":[{"source":"seed"}]})",
       "missing field `addr` at line 1 column 51"},
      {R"({"version":1,"updated":0,"peers":[{"addr":"x","height":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 65"},
      {R"({"updated":0,"peers":[]})", "missing field `version` at line 1 column 24"},
  });
}

TEST(NodeStatus, GoldenFirstStatusAndDefaults) {
  // Fields not set here keep their defaults and still appear in the compared text, so changing a
  // default breaks the match with the golden file.
  NodeStatus s;
  s.listen_port = 8001;
  s.bind = "0.0.0.0";
  s.mode = "detecting";
  s.local_height = 61;
  s.pid = 4242;
  const std::string file = golden("node_status.json");
  std::string out;
  write_node_status_json(s, out);
  EXPECT_EQ(out, file);
  auto back = read_node_status_json(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);

  Json obj = Json::parse(file);
  obj["listen_port"] = 65535;
  // These keys may be absent; the missing external address reads as no value.
  for (const char* k : {"external_addr", "inbound_peers", "peers_total"}) obj.erase(k);
  auto lean = read_node_status_json(obj.dump());
  ASSERT_TRUE(lean) << lean.error();
  EXPECT_EQ(lean->listen_port, 65535);
  EXPECT_FALSE(lean->external_addr);
  obj["listen_port"] = 65536;
  // 65536 is one past the largest port that fits in 16 bits. Column 35 depends on what dump()
  // writes ahead of listen_port, so a key added before it in the golden file moves this number.
  expect_errors<NodeStatus>({
      {obj.dump(), "invalid value: integer `65536`, expected u16 at line 1 column 35"},
      {R"({"outbound":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 15"},
  });
}

}  // namespace
