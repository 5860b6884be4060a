// The toy records through every declaration feature: presence kinds, omission rules, both
// forms, both tagged-enum styles and the diagnostic text.
#include <gtest/gtest.h>

#include "tests/json/toy.hpp"

namespace {
using namespace toy;

Toy sample() {
  Toy t;
  t.id = "a\"b";
  t.amount = 5;
  t.height = 3;
  t.version = 7;
  t.weights["x"] = 2;
  return t;
}

TEST(Record, CompactPrettyAndDebugOfToy) {
  const Toy t = sample();
  EXPECT_EQ(json::to_compact(t),
            R"({"id":"a\"b","amount":5,"height":3,"version":7,"signed_at":0,"color":"Red","weights":{"x":2}})");
  EXPECT_EQ(json::to_pretty(t),
            "{\n  \"id\": \"a\\\"b\",\n  \"amount\": 5,\n  \"height\": 3,\n  \"version\": 7,\n  \"signed_at\": 0,\n"
            "  \"color\": \"Red\",\n  \"weights\": {\n    \"x\": 2\n  }\n}");
  EXPECT_EQ(json::debug_text(t),
            "Toy { id: \"a\\\"b\", amount: 5, ring: [], height: Some(3), version: 7, memo: None, "
            "sig: Sig { c0: \"\", r1: [] }, signed_at: 0, color: Red, weights: {\"x\": 2} }");
}

TEST(Record, ReadsBackBothForms) {
  const Toy t = sample();
  auto back = json::from_json<Toy>(json::to_compact(t));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, t);
  // Array form up to the last required field; the map after it takes its default.
  auto arr = json::from_json<Toy>(R"(["a\"b", 5, [], 3, 7, null, {"c0": "", "r1": []}, 0, "Red"])");
  ASSERT_TRUE(arr) << arr.error();
  Toy expect = t;
  expect.weights.clear();
  EXPECT_EQ(*arr, expect);
}

TEST(Record, TaggedEnums) {
  const Message hello{Hello{80, "n"}};
  EXPECT_EQ(json::to_compact(hello), R"({"Hello":{"port":80,"node_id":"n"}})");
  EXPECT_EQ(json::to_compact(Message{Ping{}}), R"("Ping")");
  const Envelope e{Other{4}};
  EXPECT_EQ(json::to_compact(e), R"({"kind":"Other","tx":{"n":4}})");
  EXPECT_EQ(json::debug_text(Message{e}), "Wrapped(Other(Other { n: 4 }))");
  auto late_tag = json::from_json<Envelope>(R"({"tx":{"n":4},"kind":"Other"})");
  ASSERT_TRUE(late_tag) << late_tag.error();
  EXPECT_EQ(*late_tag, e);
}

}  // namespace

namespace {
using namespace toy;

TEST(Record, PresenceKindsInObjectForm) {
  // Only the required keys: every other field takes its default or is absent.
  auto min = json::from_json<Toy>(R"({"color":"Green","amount":9,"id":"x"})");
  ASSERT_TRUE(min) << min.error();
  Toy expect;
  expect.id = "x";
  expect.amount = 9;
  expect.version = 7;
  expect.color = Color::Green;
  EXPECT_EQ(*min, expect);
  // The written text leaves out the empty ring, the absent memo and the empty sig, but
  // writes the absent optional height as null.
  EXPECT_EQ(json::to_compact(*min),
            R"({"id":"x","amount":9,"height":null,"version":7,"signed_at":0,"color":"Green","weights":{}})");
  // null and a missing key read the same for optional fields.
  auto nulls = json::from_json<Toy>(R"({"id":"x","amount":9,"height":null,"memo":null,"color":"Green"})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(*nulls, expect);
  // A defaulted field is not optional: null is refused.
  EXPECT_EQ(json::from_json<Toy>(R"({"id":"x","amount":9,"version":null,"color":"Green"})").error(),
            "invalid type: null, expected u8 at line 1 column 35");
  // Everything present, keys reordered, unknown keys of every shape, white space everywhere.
  const std::string full =
      " {\n \"weights\" : { \"b\" : 2 , \"a\" : 1 } , \"unknown\" : { \"deep\" : [ 1 , { \"x\" : null } ] } ,"
      " \"sig\" : { \"r1\" : [ \"r\" ] , \"c0\" : \"c\" } , \"memo\" : \"m\" , \"Id\" : 5 , \"id\" : \"x\" ,"
      "\t\"amount\" : 9 , \"ring\" : [ \"p\" , \"q\" ] , \"height\" : 4 , \"version\" : 2 ,"
      " \"signed_at\" : -3 , \"color\" : \"Blue\" , \"unknown\" : [ ] }\r\n";
  auto all = json::from_json<Toy>(full);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(json::to_compact(*all),
            R"({"id":"x","amount":9,"ring":["p","q"],"height":4,"version":2,"memo":"m",)"
            R"("sig":{"c0":"c","r1":["r"]},"signed_at":-3,"color":"Blue","weights":{"a":1,"b":2}})");
  auto again = json::from_json<Toy>(json::to_compact(*all));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *all);
  auto pretty = json::from_json<Toy>(json::to_pretty(*all));
  ASSERT_TRUE(pretty) << pretty.error();
  EXPECT_EQ(*pretty, *all);
}

TEST(Record, PresenceKindsInArrayForm) {
  Toy full;
  full.id = "x";
  full.amount = 9;
  full.ring = {"p"};
  full.height = 4;
  full.version = 2;
  full.memo = "m";
  full.sig = Sig{"c", {}};
  full.signed_at = -3;
  full.color = Color::Blue;
  full.weights = {{"a", 1}};
  auto all = json::from_json<Toy>(R"(["x",9,["p"],4,2,"m",{"c0":"c","r1":[]},-3,"Blue",{"a":1}])");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, full);
  // A nested record may itself be given as an array.
  auto nested = json::from_json<Toy>(R"(["x",9,["p"],4,2,"m",["c",[]],-3,"Blue",{"a":1}])");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(*nested, full);
  EXPECT_EQ(json::from_json<Toy>(R"(["x",9,["p"],4,2,"m",["c",[]],-3,"Blue",{"a":1},0])").error(),
            "trailing characters at line 1 column 49");
  // An optional field inside the array must be present (as null if absent).
  auto absent = json::from_json<Toy>(R"(["x",9,[],null,7,null,{"c0":"","r1":[]},0,"Red"])");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->height.has_value());
  EXPECT_FALSE(absent->memo.has_value());
}

TEST(Record, DiagnosticTextAndHooks) {
  Toy t;
  t.id = "tab\there";
  t.height = 1;
  t.memo = "m";
  t.ring = {"a", "b"};
  EXPECT_EQ(json::debug_text(t),
            "Toy { id: \"tab\\there\", amount: 0, ring: [\"a\", \"b\"], height: Some(1), version: 0, memo: Some(\"m\"), "
            "sig: Sig { c0: \"\", r1: [] }, signed_at: 0, color: Red, weights: {} }");
  EXPECT_EQ(json::debug_text(Message{Ping{}}), "Ping");
  EXPECT_EQ(json::debug_text(Message{Hello{8001, std::nullopt}}), "Hello { port: 8001, node_id: None }");
  EXPECT_EQ(json::debug_text(Envelope{Body{3, "\x1b"}}), "Body(Body { fee: 3, note: \"\\u{1b}\" })");
  EXPECT_EQ(json::debug_text(std::optional<json::u128>{json::u128{1} << 64}), "Some(18446744073709551616)");

  EXPECT_EQ(json::debug_text(Secretive{"n", "hunter2"}), "Secretive { name: \"n\", secret: <redacted> }");
  EXPECT_EQ(json::to_compact(Secretive{"n", "hunter2"}), R"({"name":"n","secret":"hunter2"})");
  EXPECT_EQ(json::debug_text(Amount{2.5}), "Amount(2.5)");
  EXPECT_EQ(json::from_json<Amount>(R"({"value":-1})").error(), "negative amount at line 1 column 12");
  EXPECT_TRUE(json::from_json<Amount>(R"([1])"));
}

TEST(Record, EnumerationsRoundTrip) {
  const std::vector<Message> all = {Message{Hello{1, "id"}}, Message{Ping{}}, Message{Envelope{Body{2, "n"}}},
                                    Message{Envelope{Other{3}}}};
  const std::string text = json::to_compact(all);
  EXPECT_EQ(text,
            R"([{"Hello":{"port":1,"node_id":"id"}},"Ping",{"Wrapped":{"kind":"Body","tx":{"fee":2,"note":"n"}}},)"
            R"({"Wrapped":{"kind":"Other","tx":{"n":3}}}])");
  auto back = json::from_json<std::vector<Message>>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, all);
  // Adjacent forms that all read as the same envelope and write back canonically.
  for (const char* in : {R"({"kind":"Body","tx":{"fee":2,"note":"n"}})", R"({"tx":{"note":"n","fee":2},"kind":"Body"})",
                         R"({ "x" : [1,{}], "tx" : [2 ,"n" ] , "kind" : { "Body" : null } , "y":null })",
                         R"(["Body",{"fee":2,"note":"n"}])", R"({"tx":[2,"n"],"z":{"kind":1},"kind":"Body"})"}) {
    auto e = json::from_json<Envelope>(in);
    ASSERT_TRUE(e) << in << ": " << e.error();
    EXPECT_EQ(json::to_compact(*e), R"({"kind":"Body","tx":{"fee":2,"note":"n"}})") << in;
  }
}

}  // namespace
