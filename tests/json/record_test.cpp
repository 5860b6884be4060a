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
