// The value forms both ways: string escaping, integer boundaries, 128-bit integers, the one
// double form, and the indented layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/json/toy.hpp"

namespace {
using namespace toy;

// Wraps one string in an object so that a single escaped literal can be spliced in and read back
// through the ordinary record path.
struct Text {
  std::string s;
  friend bool operator==(const Text&, const Text&) = default;
};
// Declared in the same unnamed namespace as Text, so lookup by argument type finds it there.
constexpr auto json_record(json::Tag<Text>) { return json::record("Text", json::field("s", &Text::s)); }

TEST(Values, StringEscapesBothWays) {
  const struct {
    // Entries with a NUL byte give an explicit length, because building the string from a bare
    // literal would stop at the NUL and leave it empty.
    std::string raw;
    std::string written;
  } cases[] = {
      {"line\nfeed", R"("line\nfeed")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x0b\x1f", R"("\u000b\u001f")"},
      {"\b\t\f\r", R"("\b\t\f\r")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\x7f/\xc3\xa9", "\"\x7f/\xc3\xa9\""},  // DEL, solidus and é stay raw
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    // Appends the surrounding quotes as well as the escaped content, which is why the text can be
    // joined to the key below without adding any.
    json::append_string(out, c.raw);
    EXPECT_EQ(out, c.written);
    auto back = json::from_json<Text>("{\"s\":" + out + "}");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->s, c.raw);
  }
  // Escapes that the writer never produces still read.
  const struct {
    std::string in;
    // The surrogate pair joins into one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1F600,
    // which is the four bytes f0 9f 98 80 in UTF-8. Hex digits of either case are taken.
    std::string raw;
  } reads[] = {
      {R"("\/")", "/"},
      {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u20ac")", "\xe2\x82\xac"},
      {R"("\u0000")", std::string("\0", 1)},
  };
  for (const auto& c : reads) {
    auto back = json::from_json<Text>("{\"s\":" + c.in + "}");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->s, c.raw) << c.in;
  }
}

// Each input sits on the edge of its type's range, so a limit set one too low would show as a read
// failure. Negative zero is accepted even for an unsigned field and is written back as plain 0.
TEST(Values, IntegerBoundaries) {
  const struct {
    std::string in;
    std::string written;  // empty: must fail
  } cases[] = {
      {R"({"u8":255})", R"("u8":255)"},
      {R"({"u16":65535})", R"("u16":65535)"},
      {R"({"u32":4294967295})", R"("u32":4294967295)"},
      {R"({"u64":18446744073709551615})", R"("u64":18446744073709551615)"},
      {R"({"i64":-9223372036854775808})", R"("i64":-9223372036854775808)"},
      {R"({"i64":9223372036854775807})", R"("i64":9223372036854775807)"},
      {R"({"count":18446744073709551615})", R"("count":18446744073709551615)"},
      {R"({"u64":-0})", R"("u64":0)"},
      {R"({"i64":-0})", R"("i64":0)"},
      {R"({"u8":0})", R"("u8":0)"},
  };
  for (const auto& c : cases) {
    auto v = json::from_json<Scalars>(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error();
    // Looks for a fragment because the compact text carries all the other defaulted fields too.
    EXPECT_NE(json::to_compact(*v).find(c.written), std::string::npos) << json::to_compact(*v);
  }
}

TEST(Values, TypeWordFollowsWidthAndSign) {
  // The word in the message comes from width and sign, not from the C++ type name, so unsigned
  // long long is u64 even on platforms where std::uint64_t is a different type. Column 3 is the
  // last character of the number, not its first.
  EXPECT_EQ(json::from_json<std::vector<unsigned long long>>("[-1]").error(),
            "invalid value: integer `-1`, expected u64 at line 1 column 3");
  // One above the largest 32-bit value, 2147483647.
  EXPECT_EQ(json::from_json<std::vector<std::int32_t>>("[2147483648]").error(),
            "invalid value: integer `2147483648`, expected i32 at line 1 column 11");
  EXPECT_EQ(json::from_json<std::vector<std::int8_t>>("[-129]").error(),
            "invalid value: integer `-129`, expected i8 at line 1 column 5");
  // The lower limit itself is accepted: the signed range reaches one further below zero than above
  // it.
  EXPECT_EQ(*json::from_json<std::vector<std::int32_t>>("[-2147483648]"), std::vector<std::int32_t>{-2147483648});
}

TEST(Values, U128) {
  // Flipping every bit of zero gives 2^128 - 1, the largest value.
  const json::u128 max = ~json::u128{0};
  const struct {
    // The cases cross the 64-bit halves: 2^64 - 1 fills the low half and adding 1 carries into the
    // high one. In the 10^19 * 10^19 case the left factor is widened first, as a 64-bit product
    // would wrap.
    json::u128 v;
    std::string text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {json::u128{std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
      {json::u128{std::numeric_limits<std::uint64_t>::max()} + 1, "18446744073709551616"},
      {json::u128{10000000000000000000ULL} * 10000000000000000000ULL, "100000000000000000000000000000000000000"},
      {max, "340282366920938463463374607431768211455"},
  };
  for (const auto& c : cases) {
    Scalars s;
    s.big = c.v;
    const std::string text = json::to_compact(s);
    // The trailing comma makes the match exact; without it the text "1" would also be found at the
    // start of a longer number. It relies on big not being the last field of Scalars.
    EXPECT_NE(text.find("\"big\":" + c.text + ","), std::string::npos) << text;
    auto back = json::from_json<Scalars>(text);
    ASSERT_TRUE(back) << back.error();
    // Compared inside EXPECT_TRUE so that the test framework need not print a 128-bit value.
    EXPECT_TRUE(back->big == c.v) << c.text;
  }
}

// The cases pin where the form switches: 1e15 is still written in full with ".0" added, while 1e16
// becomes 1e+16; 0.00001 stays plain and 0.000001 becomes 1e-6. Digits are the fewest that read
// back to the same double. Near 1234567890123456.7 doubles are 0.25 apart, so the stored value is
// ...456.75 and ...456.8 is enough to name it.
TEST(Values, DoubleForm) {
  const struct {
    double v;
    std::string text;
  } cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1500.0, "1500.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123.45, "123.45"},
      {0.5, "0.5"},
      {0.00123, "0.00123"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.25, "-1.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012345.6, "123456789012345.6"},
      {1234567890123456.7, "1234567890123456.8"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::append_double(out, c.v);
    EXPECT_EQ(out, c.text);
    auto back = json::from_json<Scalars>("{\"f\":" + c.text + "}");
    ASSERT_TRUE(back) << c.text << ": " << back.error();
    EXPECT_EQ(back->f, c.v) << c.text;
    // Equality can't tell 0.0 from -0.0, so the sign is checked separately.
    EXPECT_EQ(std::signbit(back->f), std::signbit(c.v)) << c.text;
  }
  // JSON has no number for these values, so they are written as null.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    json::append_double(out, bad);
    EXPECT_EQ(out, "null");
  }
  // Integers and exponents read into doubles; a tiny exponent rounds to zero.
  for (const auto& [in, v] : std::vector<std::pair<std::string, double>>{
           {"7", 7.0}, {"-7", -7.0}, {"18446744073709551616", 18446744073709551616.0}, {"1E2", 100.0}, {"1e-400", 0.0}}) {
    // 18446744073709551616 is 2^64, one too large for a 64-bit integer yet exact as a double, so a
    // whole number read into a double is not bound by integer ranges.
    auto back = json::from_json<Scalars>("{\"f\":" + in + "}");
    ASSERT_TRUE(back) << in << ": " << back.error();
    EXPECT_EQ(back->f, v) << in;
  }
}

TEST(Values, PrettyLayout) {
  // Empty lists and objects stay on one line even in the indented form; each level that has
  // content adds two spaces.
  EXPECT_EQ(json::to_pretty(Sig{}), "{\n  \"c0\": \"\",\n  \"r1\": []\n}");
  Sig s{"x", {"a", "b"}};
  EXPECT_EQ(json::to_pretty(s), "{\n  \"c0\": \"x\",\n  \"r1\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  EXPECT_EQ(json::to_pretty(std::vector<Sig>{}), "[]");
  EXPECT_EQ(json::to_pretty(std::vector<std::uint64_t>{1, 2}), "[\n  1,\n  2\n]");
  EXPECT_EQ(json::to_pretty(std::map<std::string, std::uint8_t>{}), "{}");
  // The compact form of the same values, for contrast: no white space outside strings.
  EXPECT_EQ(json::to_compact(std::vector<Sig>{s, Sig{}}), R"([{"c0":"x","r1":["a","b"]},{"c0":"","r1":[]}])");
  // The pretty text reads back as the same value.
  auto back = json::from_json<Sig>(json::to_pretty(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(Values, RawJsonKeepsCompactBytes) {
  // White space between tokens is dropped, but the blanks inside "x y\" " belong to the string and
  // stay, as does its escaped quote.
  auto raw = json::from_json<json::RawJson>(" { \"a\" : [ 1 , \"x y\\\" \" ] , \"b\" : null } ");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->text, R"({"a":[1,"x y\" "],"b":null})");
  // Writing puts the kept text out as it is, with no further quoting or escaping.
  EXPECT_EQ(json::to_compact(*raw), raw->text);
  // The text is checked as JSON while it is being compacted, so a malformed value fails on reading
  // instead of being carried along.
  EXPECT_EQ(json::from_json<json::RawJson>("[1,]").error(), "trailing comma at line 1 column 4");
}

}  // namespace
