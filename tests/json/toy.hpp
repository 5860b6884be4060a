// Toy records exercising every feature of the record mapping.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "node/json/record.hpp"

namespace toy {
namespace json = corvane::json;

// Holds no presence rule of its own: both members are plain required fields, so an empty Sig is
// still written as {"c0":"","r1":[]} unless the enclosing record omits it, as Toy does.
struct Sig {
  std::string c0;
  std::vector<std::string> r1;
  friend bool operator==(const Sig&, const Sig&) = default;
};
// The unnamed Tag parameter carries the type alone, so the overload is chosen at compile time
// without a Sig object.
constexpr auto json_record(json::Tag<Sig>) {
  using json::field;
  // Field order matters twice: it is the key order of the written text and the position of each
  // value in the array form, where ["c",["r"]] fills c0 and then r1.
  return json::record("Sig", field("c0", &Sig::c0), field("r1", &Sig::r1));
}

enum class Color { Red, Green, Blue };
// The strings given here are the texts written and read; the numeric enumerator values don't
// appear in the JSON.
constexpr auto json_enum(json::Tag<Color>) {
  return json::unit_enum("Color", json::name("Red", Color::Red), json::name("Green", Color::Green),
                         json::name("Blue", Color::Blue));
}

// Every presence kind and omission rule.
struct Toy {
  std::string id;                          // required
  std::uint64_t amount = 0;                // required
  std::vector<std::string> ring;           // defaulted, left out when empty
  // Has no omission rule, so an absent height is written as "height":null, whereas an absent memo
  // leaves no key behind.
  std::optional<std::uint32_t> height;     // optional (null or missing)
  // The initializer and the read default differ. Toy{} built in code has version 0, while reading
  // {"color":"Green","amount":9,"id":"x"} gives 7, so an expected value for a text without this
  // key must set 7 by hand.
  std::uint8_t version = 0;                // default to 7
  std::optional<std::string> memo;         // optional with default, left out when absent
  Sig sig;                                 // defaulted, left out when c0 and r1 are empty
  std::int64_t signed_at = 0;              // defaulted
  // The last required field, which fixes the shortest array form: nine values up to and including
  // color, after which weights may be left off.
  Color color = Color::Red;                // required unit enum
  // An ordered map, so keys are written sorted: input {"b":2,"a":1} comes back as {"a":1,"b":2}.
  std::map<std::string, std::uint16_t> weights;  // defaulted map
  friend bool operator==(const Toy&, const Toy&) = default;
};
constexpr auto json_record(json::Tag<Toy>) {
  using json::field;
  // Omission rules shape the JSON text but not the diagnostic text, which still shows ring: [],
  // memo: None and an empty sig. Each omitted field also has a default or is optional, so text
  // written without it reads back to an equal value. Moving a field here changes both the written
  // order and the array positions.
  return json::record(
      "Toy", field("id", &Toy::id), field("amount", &Toy::amount), field("ring", &Toy::ring).defaulted().omit_empty(),
      field("height", &Toy::height).optional(), field("version", &Toy::version).default_to(7),
      field("memo", &Toy::memo).optional_with_default().omit_absent(),
      field("sig", &Toy::sig).defaulted().omit_when([](const Sig& s) { return s.c0.empty() && s.r1.empty(); }),
      field("signed_at", &Toy::signed_at).defaulted(), field("color", &Toy::color),
      field("weights", &Toy::weights).defaulted());
}

struct Body {
  std::uint64_t fee = 0;
  std::string note;
  friend bool operator==(const Body&, const Body&) = default;
};
constexpr auto json_record(json::Tag<Body>) {
  using json::field;
  return json::record("Body", field("fee", &Body::fee), field("note", &Body::note));
}
struct Other {
  std::uint32_t n = 0;
  friend bool operator==(const Other&, const Other&) = default;
};
constexpr auto json_record(json::Tag<Other>) { return json::record("Other", json::field("n", &Other::n)); }

// Adjacently tagged, like an envelope.
struct Envelope {
  // Alternatives are matched by position to the variant names listed in json_enum, so the two
  // orders must stay the same. A default Envelope holds a Body with fee 0.
  std::variant<Body, Other> body;
  friend bool operator==(const Envelope&, const Envelope&) = default;
};
constexpr auto json_enum(json::Tag<Envelope>) {
  // The tag and the payload sit side by side: Other{4} becomes {"kind":"Other","tx":{"n":4}}. On
  // reading, tx may come before kind, so the payload can arrive before its type is known.
  return json::tagged_enum("Envelope", &Envelope::body, json::adjacent("kind", "tx"), json::newtype_variant("Body"),
                           json::newtype_variant("Other"));
}

// Externally tagged, like a message set.
struct Ping {
  // With no members, any two Ping values are equal. It has no json_record because a unit variant
  // is written as its bare name, "Ping".
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Hello {
  std::uint16_t port = 0;
  // Reads as absent from either null or a missing key. Without an omission rule it is written as
  // null when absent.
  std::optional<std::string> node_id;
  friend bool operator==(const Hello&, const Hello&) = default;
};
constexpr auto json_record(json::Tag<Hello>) {
  using json::field;
  return json::record("Hello", field("port", &Hello::port), field("node_id", &Hello::node_id).optional_with_default());
}
struct Message {
  // Again paired by position with the names in json_enum; nothing else links "Wrapped" to
  // Envelope.
  std::variant<Hello, Ping, Envelope> value;
  friend bool operator==(const Message&, const Message&) = default;
};
constexpr auto json_enum(json::Tag<Message>) {
  // With external tagging the variant name is the single key around the payload, as in
  // {"Hello":{"port":80,"node_id":"n"}}. The wrapped Envelope keeps its own tagging inside:
  // {"Wrapped":{"kind":"Other","tx":{"n":3}}}.
  return json::tagged_enum("Message", &Message::value, json::external, json::struct_variant("Hello"),
                           json::unit_variant("Ping"), json::newtype_variant("Wrapped"));
}

// Nesting for the depth limit and the fuzz target.
struct Node {
  std::string label;
  // A vector may name Node while it is still incomplete, which a direct Node member or a
  // std::optional<Node> could not do. This is what lets the type nest to any depth.
  std::vector<Node> children;
  std::optional<json::u128> work;
  double weight = 0;
  json::Count count;
  bool flag = false;
  // Member-wise comparison includes the double, so a Node whose weight is NaN is unequal even to
  // itself.
  friend bool operator==(const Node&, const Node&) = default;
};
constexpr auto json_record(json::Tag<Node>) {
  using json::field;
  // Every field but label has a default or is optional, so {"label":"x"} is a whole Node and
  // nested inputs can stay short.
  return json::record("Node", field("label", &Node::label), field("children", &Node::children).defaulted(),
                      field("work", &Node::work).optional_with_default(), field("weight", &Node::weight).defaulted(),
                      field("count", &Node::count).defaulted(), field("flag", &Node::flag).defaulted());
}

}  // namespace toy

namespace toy {
// Two required fields: the shape most error cases need.
struct Pair {
  std::uint64_t a = 0;
  std::string b;
  friend bool operator==(const Pair&, const Pair&) = default;
};
constexpr auto json_record(json::Tag<Pair>) {
  // Neither field has a presence rule, so leaving out a or b is an error rather than a default.
  return json::record("Pair", json::field("a", &Pair::a), json::field("b", &Pair::b));
}

// One field of each scalar type, for the range and type errors.
struct Scalars {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  json::Count count;
  json::u128 big = 0;
  double f = 0;
  bool flag = false;
  friend bool operator==(const Scalars&, const Scalars&) = default;
};
constexpr auto json_record(json::Tag<Scalars>) {
  using json::field;
  // All fields are defaulted so that a test can give one key, such as {"u8":255}, and leave the
  // rest at zero. None is omitted on writing, so the compact text lists every field in this order.
  return json::record("Scalars", field("u8", &Scalars::u8).defaulted(), field("u16", &Scalars::u16).defaulted(),
                      field("u32", &Scalars::u32).defaulted(), field("u64", &Scalars::u64).defaulted(),
                      field("i64", &Scalars::i64).defaulted(), field("count", &Scalars::count).defaulted(),
                      field("big", &Scalars::big).defaulted(), field("f", &Scalars::f).defaulted(),
                      field("flag", &Scalars::flag).defaulted());
}

// A record of one field, nested in itself through a list: the depth limit.
struct Nest {
  // Recursion through the vector, as in Node. Each level adds an object and an array to the
  // nesting: {"n":[{"n":[]}]} is two objects and two arrays deep.
  std::vector<Nest> n;
  friend bool operator==(const Nest&, const Nest&) = default;
};
// The default lets the innermost level be written as {}.
constexpr auto json_record(json::Tag<Nest>) { return json::record("Nest", json::field("n", &Nest::n).defaulted()); }

enum class Solo { Only };
// The smallest possible enumeration: a single accepted name.
constexpr auto json_enum(json::Tag<Solo>) { return json::unit_enum("Solo", json::name("Only", Solo::Only)); }

struct Single {
  Solo s = Solo::Only;
  friend bool operator==(const Single&, const Single&) = default;
};
// The field is required even though Solo has one possible value; the member initializer serves
// objects built in code, not reading.
constexpr auto json_record(json::Tag<Single>) { return json::record("Single", json::field("s", &Single::s)); }
}  // namespace toy

namespace toy {
// Hooks: a redacted field, a replaced diagnostic text and a read-time check.
struct Secretive {
  std::string name;
  std::string secret;
  friend bool operator==(const Secretive&, const Secretive&) = default;
};
constexpr auto json_record(json::Tag<Secretive>) {
  using json::field;
  // Redaction touches the diagnostic text alone, which shows secret: <redacted>. to_compact still
  // writes the real value, since the JSON form has to read back.
  return json::record("Secretive", field("name", &Secretive::name), field("secret", &Secretive::secret).redacted());
}

struct Amount {
  double value = 0;
  friend bool operator==(const Amount&, const Amount&) = default;
};
// Both hooks hang on the record description, so they apply wherever an Amount is read or printed
// for diagnosis. Writing JSON does not consult the check.
constexpr auto json_record(json::Tag<Amount>) {
  return json::record("Amount", json::field("value", &Amount::value))
      .validate_with([](const Amount& a) -> corvane::Result<void> {
        // Runs once the record is complete: for {"value":-1} the reader reports column 12, the
        // closing brace, and adds that position to this message itself. Negative zero passes
        // because -0.0 < 0 is false.
        if (a.value < 0) return corvane::fail("negative amount");
        // An empty result stands for success.
        return {};
      })
      .debug_with([](std::string& out, const Amount& a) {
        // Replaces the whole default text, so 2.5 prints as Amount(2.5) rather than with the field
        // name. It appends to out, which may already hold the text of an enclosing value.
        out.append("Amount(");
        json::append_double(out, a.value);
        out.append(")");
      });
}
}  // namespace toy
