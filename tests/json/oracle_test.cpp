// Where a library can judge a case, our reader agrees with two of them on the same inputs:
// which texts are JSON, what strings unescape to, and that doubles round-trip.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <rapidjson/document.h>

#include "node/json/record.hpp"

namespace {
namespace json = corvane::json;

// Generated inputs go to our reader and to the libraries, and the answers must match, so no
// expected results are written down here. The first test compares only the verdict on a text, the
// second also the decoded string, and the third the exact value of a double in both directions,
// from our writer to their parsers and from their writer to our reader. The random generators have
// fixed seeds, so a failing input comes back on the next run. The helpers reduce each reader to a
// yes or no.
bool nlohmann_accepts(const std::string& s) { return nlohmann::json::accept(s); }
bool rapidjson_accepts(const std::string& s) {
  rapidjson::Document d;
  // RapidJSON does not check UTF-8 unless this flag is set. Without it, bad bytes would pass and
  // it would disagree with the other two.
  d.Parse<rapidjson::kParseValidateEncodingFlag>(s.data(), s.size());
  return !d.HasParseError();
}
// The raw type accepts a value of any shape, so a refusal here means bad JSON and not a wrong
// type.
bool we_accept(const std::string& s) { return json::from_json<json::RawJson>(s).has_value(); }

// A random JSON value, ASCII only, numbers of moderate size.
void random_value(std::mt19937_64& rng, std::string& out, int depth) {
  // Picks 6 and 7 are the array and the object. Beyond depth 4 they are out of reach, which ends
  // the recursion after at most five nested containers.
  const int pick = static_cast<int>(rng() % (depth > 4 ? 6 : 8));
  auto str = [&] {
    out.push_back('"');
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      switch (rng() % 5) {
        case 0: out.append("\\n"); break;
        case 1: out.append("\\u00e9"); break;
        case 2: out.append("\\\""); break;
        default: out.push_back(static_cast<char>('a' + rng() % 26));
      }
    }
    out.push_back('"');
  };
  switch (pick) {
    case 0: out.append("null"); break;
    case 1: out.append(rng() % 2 ? "true" : "false"); break;
    case 2: out.append(std::to_string(static_cast<std::int64_t>(rng() % 2000000) - 1000000)); break;
    // The parts come from whole numbers, so no leading zero can appear before the dot: 12 and 5
    // give `12.5e-3`.
    case 3: out.append(std::to_string(rng() % 1000)).append(".").append(std::to_string(rng() % 1000)).append("e-3"); break;
    case 4:
    case 5: str(); break;
    case 6: {
      out.push_back('[');
      const int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) {
        if (i) out.push_back(',');
        if (rng() % 3 == 0) out.push_back(' ');
        random_value(rng, out, depth + 1);
      }
      out.push_back(']');
      break;
    }
    default: {
      out.push_back('{');
      const int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) {
        if (i) out.push_back(',');
        str();
        out.append(rng() % 2 ? ":" : " : ");
        random_value(rng, out, depth + 1);
      }
      out.push_back('}');
    }
  }
}

TEST(Oracle, SameTextsAreJson) {
  std::mt19937_64 rng(20261215);
  // The characters are those JSON is built from, so an edit often leaves a text that is nearly or
  // still valid, where readers are most likely to differ. The terminating zero is left out when
  // picking.
  const char alphabet[] = "{}[],:\"\\ 0123456789-+.eEtrufalsn\n\tx";
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    random_value(rng, text, 0);
    // Half the cases are damaged by one edit.
    if (i % 2 && !text.empty()) {
      const std::size_t at = rng() % text.size();
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, c); break;
        default: text[at] = c;
      }
    }
    const bool ours = we_accept(text);
    accepted += ours;
    EXPECT_EQ(ours, nlohmann_accepts(text)) << text;
    EXPECT_EQ(ours, rapidjson_accepts(text)) << text;
  }
  // Agreement would mean little if nearly everything were refused. The 2000 undamaged texts should
  // all pass, so exceeding that number also needs some damaged ones that stayed valid.
  EXPECT_GT(accepted, 2000);
}

TEST(Oracle, StringsUnescapeAlike) {
  std::mt19937_64 rng(7);
  const char* pieces[] = {"a",       "\\n",      "\\t",      "\\/",      "\\\\",       "\\\"",    "\\b",
                          "\\u0000", "\\u001f",  "\\u00E9",  "\\u20ac",  "\\ud83d\\ude00", "\xc3\xa9", "\xe2\x82\xac",
                          "\xf0\x9f\x98\x80",    "\\ud800",  "\\udc00",  "\xff",     "\xc0\x80",   "\xed\xa0\x80",
                          "\x01",    "\\x",      "\x7f"};
  for (int i = 0; i < 3000; ++i) {
    std::string text = "\"";
    const int n = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) text.append(pieces[rng() % std::size(pieces)]);
    text.push_back('"');
    auto ours = json::from_json<std::string>(text);
    const bool lib_ok = nlohmann_accepts(text);
    EXPECT_EQ(ours.has_value(), lib_ok) << text << (ours ? "" : " " + ours.error());
    // (RapidJSON 1.1 lets a lone trailing surrogate through, so it does not judge strings.)
    if (ours && lib_ok) {
      EXPECT_EQ(*ours, nlohmann::json::parse(text).get<std::string>()) << text;
      // And what we write reads back the same in both.
      const std::string written = json::to_compact(*ours);
      EXPECT_EQ(nlohmann::json::parse(written).get<std::string>(), *ours) << written;
    }
  }
}

TEST(Oracle, DoublesRoundTrip) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    double v;
    if (i % 2) {
      // Random bit patterns reach very large, very small and subnormal values. Infinities and NaN
      // are skipped, as JSON has no way to write them.
      const std::uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      // The other half are ordinary decimals, such as 123456789 divided by 1000.
      v = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000) - 1000000000) /
          std::pow(10.0, static_cast<double>(rng() % 12));
    }
    std::string text;
    json::append_double(text, v);
    rapidjson::Document d;
    // RapidJSON's default number parsing may be off in the last bits. Full precision is needed
    // because the comparison below is exact.
    d.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str());
    ASSERT_FALSE(d.HasParseError()) << text;
    EXPECT_EQ(d.GetDouble(), v) << text;
    EXPECT_EQ(nlohmann::json::parse(text).get<double>(), v) << text;
    // Our reader on the library's own text.
    const std::string theirs = nlohmann::json(v).dump();
    auto back = json::from_json<double>(theirs);
    ASSERT_TRUE(back) << theirs;
    EXPECT_EQ(*back, v) << theirs;
  }
}

}  // namespace
