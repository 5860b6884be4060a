// Test helpers for record readers: derive the other accepted input forms (keys reordered, unknown
// keys, white space, the array form) and the expected error texts from one canonical compact text.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "node/json/record.hpp"
#include "tests/support/golden.hpp"

namespace records_test {

using Json = nlohmann::ordered_json;

enum class Absent {
  required,  // missing key and short array both fail
  defaulted, // missing key and short array both take the default
  optional,  // a missing key reads as absent, but the array form must hold the value
};

struct Field {
  std::string key;
  Absent absent = Absent::required;
  // JSON of the value a missing key reads as (defaulted and optional fields).
  std::string dflt = "null";
  // The writer leaves the key out when the value is the default.
  bool omit_default = false;
};

inline Field req(std::string key) { return {std::move(key)}; }
inline Field def(std::string key, std::string dflt, bool omit_default = false) {
  return {std::move(key), Absent::defaulted, std::move(dflt), omit_default};
}
inline Field opt(std::string key) { return {std::move(key), Absent::optional, "null"}; }

inline std::string golden(const std::string& name) { return golden_texts::read(name); }

// Every object of the tree with its keys in reverse order, so a tag comes after its content.
inline Json reversed(const Json& j) {
  if (j.is_object()) {
    Json out = Json::object();
    std::vector<std::pair<std::string, Json>> items;
    for (auto& [k, v] : j.items()) items.emplace_back(k, reversed(v));
    for (auto it = items.rbegin(); it != items.rend(); ++it) out[it->first] = it->second;
    return out;
  }
  if (j.is_array()) {
    Json out = Json::array();
    for (auto& v : j) out.push_back(reversed(v));
    return out;
  }
  return j;
}

// Unknown keys with nested values before and after the record's own keys at every level.
inline Json with_unknown_keys(const Json& j) {
  if (j.is_object()) {
    Json out = Json::object();
    out["zz_before"] = Json::parse(R"({"kind":[1,{"tx":"}]"}],"x":null})");
    for (auto& [k, v] : j.items()) out[k] = with_unknown_keys(v);
    out["Zz_after"] = Json::parse(R"([[[]],{},-1.5e3,"\"",true])");
    return out;
  }
  if (j.is_array()) {
    Json out = Json::array();
    for (auto& v : j) out.push_back(with_unknown_keys(v));
    return out;
  }
  return j;
}

// The top-level record as an array of its values in declaration order.
inline Json to_array(const Json& obj, const std::vector<Field>& fields) {
  Json out = Json::array();
  for (const auto& f : fields) out.push_back(obj.contains(f.key) ? obj.at(f.key) : Json::parse(f.dflt));
  return out;
}

// The canonical object once `f` has taken its default.
inline void set_default(Json& obj, const Field& f) {
  if (f.omit_default)
    obj.erase(f.key);
  else
    obj[f.key] = Json::parse(f.dflt);
}

inline std::string dump(const Json& j, int indent = -1, char indent_char = ' ') {
  return j.dump(indent, indent_char, false, Json::error_handler_t::strict);
}

// The struct name in the invalid-length expectation.
inline std::string length_expectation(std::string_view name, std::size_t n) {
  return "struct " + std::string(name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

inline std::string at_end(const std::string& text) { return " at line 1 column " + std::to_string(text.size()); }

// Inputs a reader must refuse, each with its exact error text.
struct BadInput {
  std::string input;
  std::string error;
};

template <class T>
void expect_errors(const std::vector<BadInput>& cases) {
  for (const auto& c : cases) {
    auto v = corvane::json::from_json<T>(c.input);
    ASSERT_FALSE(v) << c.input;
    EXPECT_EQ(v.error(), c.error) << c.input;
  }
}

}  // namespace records_test
