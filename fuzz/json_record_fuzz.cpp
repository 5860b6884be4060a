// Arbitrary bytes into the reader of a nested record: no crash, no leak, and whatever reads
// writes back to text that reads again to the same value and the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "node/json/record.hpp"

namespace {
namespace json = corvane::json;

enum class Mood { Calm, Busy };
constexpr auto json_enum(json::Tag<Mood>) {
  return json::unit_enum("Mood", json::name("Calm", Mood::Calm), json::name("Busy", Mood::Busy));
}

struct Leaf {
  std::string text;
  std::int64_t delta = 0;
  std::optional<json::u128> work;
  double weight = 0;
  // Compares member by member, and the round-trip checks rest on it. A NaN weight would differ
  // from itself and abort the run, so the reader must not produce one.
  bool operator==(const Leaf&) const = default;
};
// The Tag<Leaf> parameter lets argument-dependent lookup find this description, so it must stay in
// Leaf's namespace. The 1.5 given for weight differs from the member's own initial 0.
constexpr auto json_record(json::Tag<Leaf>) {
  using json::field;
  return json::record("Leaf", field("text", &Leaf::text), field("delta", &Leaf::delta).defaulted(),
                      field("work", &Leaf::work).optional(), field("weight", &Leaf::weight).default_to(1.5));
}

struct Quiet {
  bool operator==(const Quiet&) const = default;
};

struct Body {
  std::vector<Leaf> leaves;
  bool operator==(const Body&) const = default;
};
constexpr auto json_record(json::Tag<Body>) {
  return json::record("Body", json::field("leaves", &Body::leaves).defaulted().omit_empty());
}

struct Payload {
  std::variant<Body, Leaf> content;
  bool operator==(const Payload&) const = default;
};
// The names follow the order of the variant's alternatives, Body then Leaf; change both together.
constexpr auto json_enum(json::Tag<Payload>) {
  return json::tagged_enum("Payload", &Payload::content, json::adjacent("t", "d"), json::newtype_variant("Body"),
                           json::newtype_variant("Leaf"));
}

struct Event {
  std::variant<Quiet, Leaf, Payload> value;
  bool operator==(const Event&) const = default;
};
// Mixes a unit, a struct and a newtype variant under external tagging, and Payload puts an
// adjacently tagged enum inside it.
constexpr auto json_enum(json::Tag<Event>) {
  return json::tagged_enum("Event", &Event::value, json::external, json::unit_variant("Quiet"),
                           json::struct_variant("Leaf"), json::newtype_variant("Payload"));
}

// Holds itself through children, so the input decides how deep the reader and writer recurse.
struct Tree {
  std::string name;
  std::vector<Tree> children;
  std::map<std::string, std::uint32_t> counts;
  std::optional<Event> event;
  Mood mood = Mood::Calm;
  std::vector<std::uint8_t> bytes;
  json::Count size;
  bool operator==(const Tree&) const = default;
};
constexpr auto json_record(json::Tag<Tree>) {
  using json::field;
  return json::record("Tree", field("name", &Tree::name), field("children", &Tree::children).defaulted(),
                      field("counts", &Tree::counts).defaulted().omit_empty(),
                      field("event", &Tree::event).optional_with_default().omit_absent(),
                      field("mood", &Tree::mood).defaulted(), field("bytes", &Tree::bytes).defaulted(),
                      field("size", &Tree::size).defaulted());
}

// Unlike assert, it still aborts when NDEBUG is defined, so a broken rule stops the fuzzer in any
// build.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = json::from_json<Tree>(text);
  if (!tree) {
    // Every failure carries its position.
    check(tree.error().find(" at line ") != std::string::npos);
    return 0;
  }
  const std::string compact = json::to_compact(*tree);
  auto again = json::from_json<Tree>(compact);
  // Must come before the next check, which dereferences the result.
  check(again.has_value());
  check(*again == *tree);
  // Compares bytes as well, because equal values can be written differently: 0.0 == -0.0 holds for
  // doubles.
  check(json::to_compact(*again) == compact);
  // Only the value is compared here, since the indented layout is not the compact text.
  auto pretty = json::from_json<Tree>(json::to_pretty(*tree));
  check(pretty.has_value() && *pretty == *tree);
  (void)json::debug_text(*tree);
  return 0;
}
