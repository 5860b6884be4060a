// Declaring a record once gives its JSON reader (object and array forms), both writers and
// its diagnostic text. Records stay plain structs; a `json_record` function beside each one,
// found by argument-dependent lookup, lists its fields in declaration order.
//
// Usage:
//
//   struct Payment {
//     std::string tx_id;
//     std::uint64_t amount = 0;
//     std::vector<std::string> ring;
//     std::optional<std::uint32_t> height;
//     std::uint8_t version = 1;
//     std::optional<std::string> memo;
//     MlsagSig sig;                      // itself a declared record
//   };
//   constexpr auto json_record(json::Tag<Payment>) {
//     using json::field;
//     return json::record("Payment",
//         field("tx_id", &Payment::tx_id),                       // required
//         field("amount", &Payment::amount).defaulted(),         // 0 when missing
//         field("ring", &Payment::ring).defaulted().omit_empty(),// left out when empty
//         field("height", &Payment::height).optional(),          // null or missing = absent
//         field("version", &Payment::version).default_to(1),     // stated default
//         field("memo", &Payment::memo).optional_with_default().omit_absent(),
//         field("sig", &Payment::sig).defaulted()
//             .omit_when([](const MlsagSig& s) { return s.c0.empty(); }));
//   }
//
//   std::string text = json::to_compact(p);          // or write_compact(p, buffer), to_pretty(p)
//   Result<Payment> back = json::from_json<Payment>(text);
//   std::string line = json::debug_text(p);          // Payment { tx_id: "..", amount: 5, .. }
//
// The same calls work on lists, optionals and maps of records (from_json<std::vector<Payment>>).
// Presence kinds: required (default), .defaulted(), .default_to(v), .optional() (std::optional;
// missing key = absent, but the array form must still reach it), .optional_with_default();
// .null_as_default() after a default also reads null as that default.
// Record hooks: .debug_with(fn) replaces the diagnostic text (fn(std::string&, const T&));
// .validate_with(fn) refuses a read value (fn(const T&) -> Result<void>); .redacted() on a
// field hides its value in the diagnostic text.
//
// Enumerations:
//   enum class Status { Pending, Done };          // unit enum, written as a bare string
//   constexpr auto json_enum(json::Tag<Status>) {
//     return json::unit_enum("Status", json::name("Pending", Status::Pending), json::name("Done", Status::Done));
//   }
//   struct ConfTx { std::variant<TransferTx, MigrationTx> body; };   // alternatives by index
//   constexpr auto json_enum(json::Tag<ConfTx>) {
//     return json::tagged_enum("ConfTx", &ConfTx::body, json::adjacent("kind", "tx"),
//                              json::newtype_variant("Transfer"), json::newtype_variant("Migration"));
//   }
//   // json::external: unit variants as "Name", others as {"Name": data};
//   // json::unit_variant (any empty type, e.g. std::monostate), json::newtype_variant (one value),
//   // json::struct_variant (the alternative is a declared record; its fields are the variant's).
//
// Other value types: specialise json::Codec<T> with read/write/debug (see the built-in ones);
// json::RawJson holds any value as its compact bytes; json::Count is the word-size count.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "node/json/reader.hpp"
#include "node/json/writer.hpp"
#include "platform/result.hpp"

namespace corvane::json {

template <class T>
struct Tag {
  using type = T;
};

using u128 = unsigned __int128;

// A word-size count: reads and writes like u64, but its range and type errors name it "usize".
struct Count {
  std::uint64_t value = 0;
  constexpr Count() = default;
  constexpr Count(std::uint64_t v) : value(v) {}  // NOLINT: used like the integer it holds
  constexpr operator std::uint64_t() const { return value; }
  Count& operator++() { ++value; return *this; }
  Count operator++(int) { Count c = *this; ++value; return c; }
  Count& operator--() { --value; return *this; }
  Count& operator+=(std::uint64_t v) { value += v; return *this; }
  Count& operator-=(std::uint64_t v) { value -= v; return *this; }
  friend constexpr bool operator==(Count a, Count b) { return a.value == b.value; }
  friend constexpr auto operator<=>(Count a, Count b) { return a.value <=> b.value; }
};

// Any JSON value, kept as its compact bytes (white space outside strings removed) and written
// back unchanged.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// Reads, writes and describes one value type. Specialise for custom types:
//   static bool read(Reader&, T&);                 // false with the reader's error set
//   template <class W> static void write(W&, const T&);
//   static void debug(std::string&, const T&);
template <class T, class Enable = void>
struct Codec;

template <class T>
bool read_value(Reader& r, T& v) {
  return Codec<T>::read(r, v);
}
template <class W, class T>
void write_value(W& w, const T& v) {
  Codec<T>::template write<W>(w, v);
}
template <class T>
void debug_value(std::string& out, const T& v) {
  Codec<T>::debug(out, v);
}
// An estimate of the compact size, so a large top-level write reserves once instead of
// copying its buffer at every doubling. Codecs may offer `static std::size_t size_hint(const T&)`.
template <class T>
std::size_t size_hint(const T& v) {
  if constexpr (requires { Codec<T>::size_hint(v); })
    return Codec<T>::size_hint(v);
  else
    return 8;
}

// ---------------------------------------------------------------------------
// Field declarations

enum class Presence : std::uint8_t { required, optional, defaulted };

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

struct NoDefault {};
struct TypeDefault {};
template <class V>
struct StatedDefault {
  V value;
};
struct NeverOmit {
  template <class M>
  constexpr bool operator()(const M&) const { return false; }
};
struct OmitEmpty {
  template <class M>
  bool operator()(const M& m) const { return m.empty(); }
};
struct OmitAbsent {
  template <class M>
  bool operator()(const M& m) const { return !m.has_value(); }
};
}  // namespace detail

template <class O, class M, Presence P = Presence::required, class D = detail::NoDefault,
          class Omit = detail::NeverOmit>
struct Field {
  using owner = O;
  using member_type = M;
  static constexpr Presence presence = P;

  std::string_view key;
  M O::*member;
  D def{};
  Omit omit{};
  bool redact = false;
  bool null_default = false;

  // Missing key, or array form too short: the type's default (0, "", [], false, absent).
  constexpr auto defaulted() const {
    return Field<O, M, Presence::defaulted, detail::TypeDefault, Omit>{key, member, {}, omit, redact, null_default};
  }
  // Missing key, or array form too short: the stated value (converted to the field's type).
  template <class V>
  constexpr auto default_to(V v) const {
    return Field<O, M, Presence::defaulted, detail::StatedDefault<V>, Omit>{key, member, {v}, omit, redact,
                                                                           null_default};
  }
  // A std::optional that a missing key leaves absent; the array form must still reach it.
  constexpr auto optional() const {
    static_assert(detail::is_optional<M>::value, "optional() needs a std::optional member");
    return Field<O, M, Presence::optional, detail::NoDefault, Omit>{key, member, {}, omit, redact, null_default};
  }
  // A std::optional that is absent when missing in either form.
  constexpr auto optional_with_default() const {
    static_assert(detail::is_optional<M>::value, "optional_with_default() needs a std::optional member");
    return defaulted();
  }
  // The writer leaves the key out when `pred(value)` holds.
  template <class Pred>
  constexpr auto omit_when(Pred pred) const {
    return Field<O, M, P, D, Pred>{key, member, def, pred, redact, null_default};
  }
  constexpr auto omit_empty() const { return omit_when(detail::OmitEmpty{}); }
  constexpr auto omit_absent() const { return omit_when(detail::OmitAbsent{}); }
  // A defaulted field whose value is written as null by peers that write an absent optional value
  // that way: null reads as the default, in both forms.
  constexpr Field null_as_default() const {
    static_assert(P == Presence::defaulted, "null_as_default() needs a defaulted field");
    Field f = *this;
    f.null_default = true;
    return f;
  }
  // The diagnostic text shows <redacted> in place of the value.
  constexpr Field redacted() const {
    Field f = *this;
    f.redact = true;
    return f;
  }
};

template <class O, class M>
constexpr Field<O, M> field(std::string_view key, M O::*member) {
  return Field<O, M>{key, member};
}
// A member of a base of O (a field block several records share), as a field of O: field<O>(key, &O::m).
template <class O, class B, class M>
  requires(std::is_base_of_v<B, O> && !std::is_same_v<B, O>)
constexpr Field<O, M> field(std::string_view key, M B::*member) {
  return Field<O, M>{key, static_cast<M O::*>(member)};
}

namespace detail {
struct NoDebug {};
struct NoValidate {};
}  // namespace detail

template <class T, class Fields, class DebugFn = detail::NoDebug, class ValidateFn = detail::NoValidate>
struct RecordDesc {
  using type = T;
  std::string_view name;
  Fields fields;
  DebugFn debug_fn{};
  ValidateFn validate_fn{};
  static constexpr std::size_t size = std::tuple_size_v<Fields>;

  template <class F>
  constexpr auto debug_with(F f) const {
    return RecordDesc<T, Fields, F, ValidateFn>{name, fields, f, validate_fn};
  }
  template <class F>
  constexpr auto validate_with(F f) const {
    return RecordDesc<T, Fields, DebugFn, F>{name, fields, debug_fn, f};
  }
};

template <class F0, class... F>
constexpr auto record(std::string_view name, F0 first, F... rest) {
  using T = typename F0::owner;
  static_assert((std::is_same_v<T, typename F::owner> && ...), "all fields of a record belong to one type");
  using Fields = std::tuple<F0, F...>;
  return RecordDesc<T, Fields>{name, Fields{first, rest...}};
}

// ---------------------------------------------------------------------------
// Enumeration declarations

template <class E>
struct EnumName {
  std::string_view name;
  E value;
};
template <class E>
constexpr EnumName<E> name(std::string_view n, E v) {
  return {n, v};
}

template <class E, std::size_t N>
struct UnitEnumDesc {
  std::string_view name;
  std::array<EnumName<E>, N> names;
};
template <class E, class... Rest>
constexpr auto unit_enum(std::string_view enum_name, EnumName<E> first, Rest... rest) {
  return UnitEnumDesc<E, 1 + sizeof...(Rest)>{enum_name, {first, rest...}};
}

enum class VariantKind : std::uint8_t { unit, newtype, fields };
struct VariantDecl {
  std::string_view name;
  VariantKind kind;
};
constexpr VariantDecl unit_variant(std::string_view n) { return {n, VariantKind::unit}; }
constexpr VariantDecl newtype_variant(std::string_view n) { return {n, VariantKind::newtype}; }
constexpr VariantDecl struct_variant(std::string_view n) { return {n, VariantKind::fields}; }

struct Tagging {
  bool adjacent = false;
  std::string_view tag_key;
  std::string_view content_key;
};
inline constexpr Tagging external{};
constexpr Tagging adjacent(std::string_view tag_key, std::string_view content_key) {
  return {true, tag_key, content_key};
}

template <class T, class V, std::size_t N>
struct TaggedEnumDesc {
  std::string_view name;
  V T::*member;
  Tagging tagging;
  std::array<VariantDecl, N> variants;
};
template <class T, class V, class... D>
constexpr auto tagged_enum(std::string_view enum_name, V T::*member, Tagging tagging, D... variants) {
  static_assert(std::variant_size_v<V> == sizeof...(D), "one declaration per alternative, in order");
  return TaggedEnumDesc<T, V, sizeof...(D)>{enum_name, member, tagging, {VariantDecl(variants)...}};
}

// ---------------------------------------------------------------------------
// Detection of declared types (argument-dependent lookup on Tag<T>)

template <class T>
concept DeclaredRecord = requires { json_record(Tag<T>{}); };
template <class T>
concept DeclaredEnum = requires { json_enum(Tag<T>{}); };

template <class T>
inline constexpr auto record_desc = json_record(Tag<T>{});
template <class T>
inline constexpr auto enum_desc = json_enum(Tag<T>{});

namespace detail {

template <class T>
struct is_unit_enum_desc : std::false_type {};
template <class E, std::size_t N>
struct is_unit_enum_desc<UnitEnumDesc<E, N>> : std::true_type {};

// What an error expects, built only when an error is reported.
struct Expect {
  std::string_view kind;       // "struct", "struct variant"
  std::string_view enum_name;  // set for a struct variant
  std::string_view name;
  std::string text() const {
    std::string s(kind);
    s.push_back(' ');
    if (!enum_name.empty()) s.append(enum_name).append("::");
    s.append(name);
    return s;
  }
};

inline std::string quoted_name_error(std::string_view head, std::string_view name) {
  std::string m(head);
  m.append(" `");
  append_debug_escaped(m, name);
  m.push_back('`');
  return m;
}

// "unknown variant `x`, expected ..." listing every name.
template <std::size_t N>
std::string unknown_variant(std::string_view got, const std::array<std::string_view, N>& names) {
  std::string m = quoted_name_error("unknown variant", got);
  if constexpr (N == 0) {
    m.append(", there are no variants");
  } else {
    m.append(", expected ");
    if (N == 1) {
      m.append("`").append(names[0]).append("`");
    } else if (N == 2) {
      m.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
    } else {
      m.append("one of ");
      for (std::size_t i = 0; i < N; ++i) {
        if (i) m.append(", ");
        m.append("`").append(names[i]).append("`");
      }
    }
  }
  return m;
}

template <class F>
std::size_t find_key(const F& keys, std::string_view key, std::size_t hint) {
  const std::size_t n = keys.size();
  if (hint < n && keys[hint] == key) return hint;
  for (std::size_t i = 0; i < n; ++i)
    if (keys[i] == key) return i;
  return n;
}

template <class Desc, std::size_t... I>
constexpr auto field_keys(const Desc& d, std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(d.fields).key...};
}

template <class T>
inline constexpr auto record_keys =
    field_keys(record_desc<T>, std::make_index_sequence<std::remove_cvref_t<decltype(record_desc<T>)>::size>{});

template <class F, class T>
void assign_default(const F& f, T& v) {
  using M = typename F::member_type;
  if constexpr (F::presence == Presence::optional) {
    v.*(f.member) = std::nullopt;
  } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.def)>, TypeDefault>) {
    v.*(f.member) = M{};
  } else {
    v.*(f.member) = M(f.def.value);
  }
}

// The value of field `f`: its reader, or its default when the field takes null as the default.
template <class F, class T>
bool read_field(Reader& r, const F& f, T& v) {
  if constexpr (F::presence == Presence::defaulted) {
    if (f.null_default && r.peek() == 'n') {
      r.eat();
      if (!r.read_ident("ull")) return false;
      assign_default(f, v);
      return true;
    }
  }
  return read_value(r, v.*(f.member));
}

// Object form; the opening brace is peeked.
template <class T>
bool read_record_object(Reader& r, T& v, const Expect& /*expect*/) {
  constexpr auto& desc = record_desc<T>;
  constexpr std::size_t N = std::remove_cvref_t<decltype(desc)>::size;
  constexpr auto& keys = record_keys<T>;
  if (!r.enter()) return false;
  std::array<bool, N> seen{};
  std::string scratch;
  bool first = true;
  bool more = false;
  std::size_t hint = 0;
  for (;;) {
    if (!r.next_key(first, more)) return false;
    if (!more) break;
    std::string_view key;
    if (!r.read_key(key, scratch)) return false;
    const std::size_t idx = find_key(keys, key, hint);
    if (idx == N) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    if (seen[idx]) {
      r.peek();
      return r.fail_here(quoted_name_error("duplicate field", key));
    }
    if (!r.colon()) return false;
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((idx == I ? (ok = read_field(r, std::get<I>(desc.fields), v), true) : false) || ...);
    }(std::make_index_sequence<N>{});
    if (!ok) return false;
    seen[idx] = true;
    hint = idx + 1;
  }
  r.eat();  // the closing brace
  r.leave();
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if (!ok || seen[I]) return;
          const auto& f = std::get<I>(desc.fields);
          if constexpr (std::remove_cvref_t<decltype(f)>::presence == Presence::required)
            ok = r.fail_here(quoted_name_error("missing field", f.key));
          else
            assign_default(f, v);
        }(),
        ...);
  }(std::make_index_sequence<N>{});
  return ok;
}

inline std::string invalid_length(std::size_t got, std::string_view expected_head, std::size_t n) {
  std::string m = "invalid length ";
  append_u64(m, got);
  m.append(", expected ").append(expected_head).append(" with ");
  append_u64(m, n);
  m.append(n == 1 ? " element" : " elements");
  return m;
}

// Array form; the opening bracket is peeked.
template <class T>
bool read_record_array(Reader& r, T& v, const Expect& expect) {
  constexpr auto& desc = record_desc<T>;
  constexpr std::size_t N = std::remove_cvref_t<decltype(desc)>::size;
  if (!r.enter()) return false;
  bool first = true;
  bool more = true;
  bool ok = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if (!ok) return;
          const auto& f = std::get<I>(desc.fields);
          if (more && !r.next_element(first, more)) {
            ok = false;
            return;
          }
          if (more) {
            ok = read_field(r, f, v);
          } else if constexpr (std::remove_cvref_t<decltype(f)>::presence == Presence::defaulted) {
            assign_default(f, v);
          } else {
            r.eat();
            ok = r.fail_here(invalid_length(I, expect.text(), N));
          }
        }(),
        ...);
  }(std::make_index_sequence<N>{});
  if (!ok) return false;
  if (more) {
    if (!r.end_fixed_array()) return false;
  } else {
    r.eat();
  }
  r.leave();
  return true;
}

template <class T>
bool read_record(Reader& r, T& v, const Expect& expect) {
  const int c = r.peek();
  bool ok;
  if (c == '{')
    ok = read_record_object(r, v, expect);
  else if (c == '[')
    ok = read_record_array(r, v, expect);
  else if (c < 0)
    return r.fail_peek(err::eof_value);
  else
    return r.fail_invalid_type(expect.text());
  if (!ok) return false;
  constexpr auto& desc = record_desc<T>;
  if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(desc.validate_fn)>, NoValidate>) {
    auto res = desc.validate_fn(v);
    if (!res) return r.fail_here(res.error());
  }
  return true;
}

template <class W, class T>
void write_record(W& w, const T& v) {
  constexpr auto& desc = record_desc<T>;
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = v.*(f.member);
              if (f.omit(m)) return;
              w.key(f.key);
              write_value(w, m);
            }(),
            ...);
      },
      desc.fields);
  w.end_object();
}

template <class T>
void debug_record(std::string& out, const T& v, std::string_view type_name) {
  constexpr auto& desc = record_desc<T>;
  if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(desc.debug_fn)>, NoDebug>) {
    desc.debug_fn(out, v);
  } else {
    out.append(type_name);
    if constexpr (std::remove_cvref_t<decltype(desc)>::size > 0) {
      out.append(" { ");
      bool first = true;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  if (!first) out.append(", ");
                  first = false;
                  out.append(f.key).append(": ");
                  if (f.redact)
                    out.append("<redacted>");
                  else
                    debug_value(out, v.*(f.member));
                }(),
                ...);
          },
          desc.fields);
      out.append(" }");
    }
  }
}

// The unit value of a variant without data: null only.
inline bool read_unit(Reader& r) {
  const int c = r.peek();
  if (c == 'n') {
    r.eat();
    return r.read_ident("ull");
  }
  if (c < 0) return r.fail_peek(err::eof_value);
  return r.fail_invalid_type("unit");
}

// A variant name given as a string; `index` receives its position among `names`.
template <std::size_t N>
bool read_variant_name(Reader& r, const std::array<std::string_view, N>& names, std::size_t& index) {
  const int c = r.peek();
  if (c != '"') {
    if (c < 0) return r.fail_peek(err::eof_value);
    return r.fail_invalid_type("variant identifier");
  }
  std::string_view got;
  std::string scratch;
  if (!r.read_key(got, scratch)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == got) {
      index = i;
      return true;
    }
  }
  return r.fail_here(unknown_variant(got, names));
}

// A unit-only name as a string, or as a one-key object holding the name with null.
template <std::size_t N>
bool read_unit_name(Reader& r, const std::array<std::string_view, N>& names, std::size_t& index) {
  const int c = r.peek();
  if (c == '"') return read_variant_name(r, names, index);
  if (c == '{') {
    if (!r.enter()) return false;
    if (!read_variant_name(r, names, index) || !r.colon() || !read_unit(r) || !r.end_enum_object()) return false;
    r.leave();
    return true;
  }
  if (c < 0) return r.fail_peek(err::eof_value);
  return r.fail_peek(err::expected_value);
}

template <class D, std::size_t... I>
constexpr auto variant_names(const D& d, std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{d.variants[I].name...};
}
template <class D, std::size_t... I>
constexpr auto unit_names(const D& d, std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{d.names[I].name...};
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Built-in codecs

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& v) {
    const int c = r.peek();
    if (c == 't') {
      r.eat();
      v = true;
      return r.read_ident("rue");
    }
    if (c == 'f') {
      r.eat();
      v = false;
      return r.read_ident("alse");
    }
    if (c < 0) return r.fail_peek(err::eof_value);
    return r.fail_invalid_type("a boolean");
  }
  template <class W>
  static void write(W& w, bool v) {
    w.value().append(v ? "true" : "false");
  }
  static void debug(std::string& out, bool v) { out.append(v ? "true" : "false"); }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, Count>) {
    return "usize";
  } else {
    constexpr std::string_view names[2][4] = {{"i8", "i16", "i32", "i64"}, {"u8", "u16", "u32", "u64"}};
    constexpr int width = sizeof(I) == 1 ? 0 : sizeof(I) == 2 ? 1 : sizeof(I) == 4 ? 2 : 3;
    return names[std::is_unsigned_v<I> ? 1 : 0][width];
  }
}

template <class I, class Raw>
bool read_integer(Reader& r, Raw& out) {
  constexpr std::string_view tname = int_name<I>();
  const int c = r.peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n;
    if (!r.read_number(n)) return false;
    switch (n.kind) {
      case Number::Kind::unsigned_int:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Raw>::max()))
          return r.fail_invalid_value(describe_number(n), tname);
        out = static_cast<Raw>(n.u);
        return true;
      case Number::Kind::signed_int:
        if constexpr (std::is_signed_v<Raw>) {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<Raw>::min()))
            return r.fail_invalid_value(describe_number(n), tname);
          out = static_cast<Raw>(n.i);
          return true;
        } else {
          if (n.i == 0) {  // "-0"
            out = 0;
            return true;
          }
          return r.fail_invalid_value(describe_number(n), tname);
        }
      case Number::Kind::floating: {
        std::string m = "invalid type: ";
        m.append(describe_number(n)).append(", expected ").append(tname);
        return r.fail_here(m);
      }
    }
    return false;
  }
  if (c < 0) return r.fail_peek(err::eof_value);
  return r.fail_invalid_type(tname);
}
}  // namespace detail

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && sizeof(I) <= 8)
struct Codec<I> {
  static bool read(Reader& r, I& v) { return detail::read_integer<I>(r, v); }
  template <class W>
  static void write(W& w, I v) {
    if constexpr (std::is_signed_v<I>)
      append_i64(w.value(), v);
    else
      append_u64(w.value(), v);
  }
  static constexpr std::size_t size_hint(I) { return sizeof(I) * 5 / 2 + 1; }
  static void debug(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>)
      append_i64(out, v);
    else
      append_u64(out, v);
  }
};

template <>
struct Codec<Count> {
  static bool read(Reader& r, Count& v) { return detail::read_integer<Count>(r, v.value); }
  template <class W>
  static void write(W& w, Count v) {
    append_u64(w.value(), v.value);
  }
  static void debug(std::string& out, Count v) { append_u64(out, v.value); }
};

template <>
struct Codec<u128> {
  static bool read(Reader& r, u128& v) {
    const int c = r.peek();
    if (c == '-') return r.fail_peek(err::number_out_of_range);
    if (c < 0) return r.fail_peek(err::eof_value);
    return r.read_u128(v);
  }
  template <class W>
  static void write(W& w, u128 v) {
    append_u128(w.value(), v);
  }
  static void debug(std::string& out, u128 v) { append_u128(out, v); }
  static constexpr std::size_t size_hint(u128) { return 20; }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& v) {
    const int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!r.read_number(n)) return false;
      switch (n.kind) {
        case Number::Kind::unsigned_int: v = static_cast<double>(n.u); break;
        case Number::Kind::signed_int: v = n.i == 0 ? n.d : static_cast<double>(n.i); break;
        case Number::Kind::floating: v = n.d; break;
      }
      return true;
    }
    if (c < 0) return r.fail_peek(err::eof_value);
    return r.fail_invalid_type("f64");
  }
  template <class W>
  static void write(W& w, double v) {
    append_double(w.value(), v);
  }
  static void debug(std::string& out, double v) { append_double(out, v); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& v) {
    const int c = r.peek();
    if (c == '"') {
      v.clear();
      return r.read_string(v);
    }
    if (c < 0) return r.fail_peek(err::eof_value);
    return r.fail_invalid_type("a string");
  }
  template <class W>
  static void write(W& w, const std::string& v) {
    append_string(w.value(), v);
  }
  static void debug(std::string& out, const std::string& v) { append_debug_string(out, v); }
  static std::size_t size_hint(const std::string& v) { return v.size() + 2; }
};

template <>
struct Codec<RawJson> {
  static bool read(Reader& r, RawJson& v) {
    r.peek();
    const char* start = r.cursor();
    if (!r.skip_value()) return false;
    const char* end = r.cursor();
    // Keep the compact bytes: drop white space outside strings.
    v.text.clear();
    v.text.reserve(static_cast<std::size_t>(end - start));
    bool in_string = false;
    for (const char* p = start; p < end; ++p) {
      const char ch = *p;
      if (in_string) {
        v.text.push_back(ch);
        if (ch == '\\') {
          v.text.push_back(*++p);
        } else if (ch == '"') {
          in_string = false;
        }
      } else if (ch == '"') {
        in_string = true;
        v.text.push_back(ch);
      } else if (ch != ' ' && ch != '\n' && ch != '\t' && ch != '\r') {
        v.text.push_back(ch);
      }
    }
    return true;
  }
  template <class W>
  static void write(W& w, const RawJson& v) {
    w.value().append(v.text.empty() ? std::string_view("null") : std::string_view(v.text));
  }
  static void debug(std::string& out, const RawJson& v) { out.append(v.text); }
  static std::size_t size_hint(const RawJson& v) { return v.text.size(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& v) {
    const int c = r.peek();
    if (c != '[') {
      if (c < 0) return r.fail_peek(err::eof_value);
      return r.fail_invalid_type("a sequence");
    }
    if (!r.enter()) return false;
    v.clear();
    bool first = true;
    bool more = false;
    for (;;) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      // Short lists are the rule: skip the first doublings.
      if (v.empty() && sizeof(T) <= 64) v.reserve(4);
      v.emplace_back();
      if (!read_value(r, v.back())) return false;
    }
    r.eat();
    r.leave();
    return true;
  }
  template <class W>
  static void write(W& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      write_value(w, e);
    }
    w.end_array();
  }
  static std::size_t size_hint(const std::vector<T>& v) {
    std::size_t n = 2;
    for (const auto& e : v) n += json::size_hint(e) + 1;
    return n;
  }
  static void debug(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out.append(", ");
      debug_value(out, v[i]);
    }
    out.push_back(']');
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& v) {
    if (r.peek() == 'n') {
      r.eat();
      v.reset();
      return r.read_ident("ull");
    }
    v.emplace();
    return read_value(r, *v);
  }
  template <class W>
  static void write(W& w, const std::optional<T>& v) {
    if (v)
      write_value(w, *v);
    else
      w.value().append("null");
  }
  static std::size_t size_hint(const std::optional<T>& v) { return v ? json::size_hint(*v) : 4; }
  static void debug(std::string& out, const std::optional<T>& v) {
    if (!v) {
      out.append("None");
      return;
    }
    out.append("Some(");
    debug_value(out, *v);
    out.push_back(')');
  }
};

template <class T, class Cmp, class Alloc>
struct Codec<std::map<std::string, T, Cmp, Alloc>> {
  using Map = std::map<std::string, T, Cmp, Alloc>;
  static bool read(Reader& r, Map& v) {
    const int c = r.peek();
    if (c != '{') {
      if (c < 0) return r.fail_peek(err::eof_value);
      return r.fail_invalid_type("a map");
    }
    if (!r.enter()) return false;
    v.clear();
    bool first = true;
    bool more = false;
    std::string key;
    for (;;) {
      if (!r.next_key(first, more)) return false;
      if (!more) break;
      key.clear();
      if (!r.read_string(key) || !r.colon()) return false;
      T value{};
      if (!read_value(r, value)) return false;
      v.insert_or_assign(key, std::move(value));
    }
    r.eat();
    r.leave();
    return true;
  }
  template <class W>
  static void write(W& w, const Map& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.map_key(k);
      write_value(w, e);
    }
    w.end_object();
  }
  static std::size_t size_hint(const Map& v) {
    std::size_t n = 2;
    for (const auto& [k, e] : v) n += k.size() + 4 + json::size_hint(e);
    return n;
  }
  static void debug(std::string& out, const Map& v) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out.append(", ");
      first = false;
      append_debug_string(out, k);
      out.append(": ");
      debug_value(out, e);
    }
    out.push_back('}');
  }
};

// Declared records and enumerations: their inline codecs, chosen by Codec<T> below.
template <class T>
struct DeclaredCodec;

template <DeclaredRecord T>
struct DeclaredCodec<T> {
  static bool read(Reader& r, T& v) {
    return detail::read_record(r, v, detail::Expect{"struct", {}, record_desc<T>.name});
  }
  template <class W>
  static void write(W& w, const T& v) {
    detail::write_record(w, v);
  }
  static void debug(std::string& out, const T& v) { detail::debug_record(out, v, record_desc<T>.name); }
  static std::size_t size_hint(const T& v) {
    std::size_t n = 2;
    std::apply([&](const auto&... f) { ((n += f.key.size() + 4 + json::size_hint(v.*(f.member))), ...); },
               record_desc<T>.fields);
    return n;
  }
};

// Declared enumerations: unit enums and tagged variants.
template <DeclaredEnum T>
  requires detail::is_unit_enum_desc<std::remove_cvref_t<decltype(enum_desc<T>)>>::value
struct DeclaredCodec<T> {
  static constexpr auto& desc = enum_desc<T>;
  static constexpr std::size_t N = std::tuple_size_v<decltype(desc.names)>;
  static constexpr auto names = detail::unit_names(desc, std::make_index_sequence<N>{});

  static std::string_view name_of(T v) {
    for (const auto& n : desc.names)
      if (n.value == v) return n.name;
    return {};
  }
  static bool read(Reader& r, T& v) {
    std::size_t idx = 0;
    const int c = r.peek();
    if (c == '"') {
      if (!detail::read_variant_name(r, names, idx)) return false;
    } else if (c == '{') {
      // {"Name": null}
      if (!r.enter()) return false;
      if (!detail::read_variant_name(r, names, idx) || !r.colon() || !detail::read_unit(r) || !r.end_enum_object())
        return false;
      r.leave();
    } else if (c < 0) {
      return r.fail_peek(err::eof_value);
    } else {
      return r.fail_peek(err::expected_value);
    }
    v = desc.names[idx].value;
    return true;
  }
  template <class W>
  static void write(W& w, T v) {
    append_string(w.value(), name_of(v));
  }
  static void debug(std::string& out, T v) { out.append(name_of(v)); }
};

template <DeclaredEnum T>
  requires(!detail::is_unit_enum_desc<std::remove_cvref_t<decltype(enum_desc<T>)>>::value)
struct DeclaredCodec<T> {
  static constexpr auto& desc = enum_desc<T>;
  using V = std::remove_cvref_t<decltype(std::declval<T&>().*(desc.member))>;
  static constexpr std::size_t N = std::variant_size_v<V>;
  static constexpr auto names = detail::variant_names(desc, std::make_index_sequence<N>{});

  template <std::size_t I>
  static bool read_data(Reader& r, V& v) {
    using A = std::variant_alternative_t<I, V>;
    A& a = v.template emplace<I>();
    constexpr VariantKind kind = desc.variants[I].kind;
    if constexpr (kind == VariantKind::unit) {
      (void)a;
      return detail::read_unit(r);
    } else if constexpr (kind == VariantKind::newtype) {
      return read_value(r, a);
    } else {
      return detail::read_record(r, a, detail::Expect{"struct variant", desc.name, desc.variants[I].name});
    }
  }
  static bool read_data_at(Reader& r, V& v, std::size_t idx) {
    bool ok = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((idx == I ? (ok = read_data<I>(r, v), true) : false) || ...);
    }(std::make_index_sequence<N>{});
    return ok;
  }

  static bool read(Reader& r, T& t) {
    V& v = t.*(desc.member);
    if constexpr (desc.tagging.adjacent)
      return read_adjacent(r, v);
    else
      return read_external(r, v);
  }

  static bool read_external(Reader& r, V& v) {
    const int c = r.peek();
    if (c == '"') {
      std::size_t idx = 0;
      if (!detail::read_variant_name(r, names, idx)) return false;
      if (desc.variants[idx].kind != VariantKind::unit) {
        std::string m = "invalid type: unit variant, expected ";
        m.append(desc.variants[idx].kind == VariantKind::fields ? "struct variant" : "newtype variant");
        return r.fail_here(m);
      }
      read_unit_default(v, idx);
      return true;
    }
    if (c == '{') {
      if (!r.enter()) return false;
      std::size_t idx = 0;
      if (!detail::read_variant_name(r, names, idx) || !r.colon() || !read_data_at(r, v, idx) ||
          !r.end_enum_object())
        return false;
      r.leave();
      return true;
    }
    if (c < 0) return r.fail_peek(err::eof_value);
    return r.fail_peek(err::expected_value);
  }

  static std::string expect_text() {
    std::string s = "adjacently tagged enum ";
    s.append(desc.name);
    return s;
  }

  static bool read_adjacent(Reader& r, V& v) {
    const int c = r.peek();
    if (c == '[') {
      if (!r.enter()) return false;
      bool first = true;
      bool more = false;
      if (!r.next_element(first, more)) return false;
      if (!more) {
        r.eat();
        return r.fail_here("invalid length 0, expected " + expect_text());
      }
      std::size_t idx = 0;
      if (!detail::read_variant_name(r, names, idx)) return false;
      if (!r.next_element(first, more)) return false;
      if (!more) {
        r.eat();
        return r.fail_here("invalid length 1, expected " + expect_text());
      }
      if (!read_data_at(r, v, idx) || !r.end_fixed_array()) return false;
      r.leave();
      return true;
    }
    if (c != '{') {
      if (c < 0) return r.fail_peek(err::eof_value);
      return r.fail_invalid_type(expect_text());
    }
    if (!r.enter()) return false;
    const std::string_view tag_key = desc.tagging.tag_key;
    const std::string_view content_key = desc.tagging.content_key;
    bool have_tag = false;
    bool have_content = false;
    std::size_t idx = 0;
    const char* held = nullptr;  // content met before the tag: re-read once the tag is known
    int held_depth = 0;
    bool first = true;
    bool more = false;
    std::string scratch;
    for (;;) {
      if (!r.next_key(first, more)) return false;
      if (!more) break;
      std::string_view key;
      if (!r.read_key(key, scratch)) return false;
      if (key == tag_key) {
        if (have_tag) {
          r.peek();
          return r.fail_here(detail::quoted_name_error("duplicate field", tag_key));
        }
        if (!r.colon() || !detail::read_unit_name(r, names, idx)) return false;
        have_tag = true;
        if (held) {
          const char* resume = r.cursor();
          const int depth = r.depth();
          r.seek(held);
          r.set_depth(held_depth);
          if (!read_data_at(r, v, idx)) return false;
          r.seek(resume);
          r.set_depth(depth);
          held = nullptr;
        }
      } else if (key == content_key) {
        if (have_content) {
          r.peek();
          return r.fail_here(detail::quoted_name_error("duplicate field", content_key));
        }
        if (!r.colon()) return false;
        have_content = true;
        if (have_tag) {
          if (!read_data_at(r, v, idx)) return false;
        } else {
          r.peek();
          held = r.cursor();
          held_depth = r.depth();
          if (!r.skip_held_value()) return false;
        }
      } else {
        if (!r.colon() || !r.skip_value()) return false;
      }
    }
    r.eat();
    r.leave();
    if (!have_tag) return r.fail_here(detail::quoted_name_error("missing field", tag_key));
    if (!have_content) {
      if (desc.variants[idx].kind != VariantKind::unit)
        return r.fail_here(detail::quoted_name_error("missing field", content_key));
      read_unit_default(v, idx);
    }
    return true;
  }

  static void read_unit_default(V& v, std::size_t idx) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((idx == I ? (v.template emplace<I>(), true) : false) || ...);
    }(std::make_index_sequence<N>{});
  }

  template <class W>
  static void write(W& w, const T& t) {
    const V& v = t.*(desc.member);
    std::visit(
        [&](const auto& a) {
          constexpr std::size_t I = index_of<std::remove_cvref_t<decltype(a)>>();
          write_alt<I>(w, a);
        },
        v);
  }

  template <class A>
  static constexpr std::size_t index_of() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      std::size_t r = N;
      (void)((std::is_same_v<A, std::variant_alternative_t<I, V>> && r == N ? (r = I, true) : false) || ...);
      return r;
    }(std::make_index_sequence<N>{});
  }

  template <std::size_t I, class W, class A>
  static void write_data(W& w, const A& a) {
    constexpr VariantKind kind = desc.variants[I].kind;
    if constexpr (kind == VariantKind::unit)
      w.value().append("null");
    else if constexpr (kind == VariantKind::newtype)
      write_value(w, a);
    else
      detail::write_record(w, a);
  }

  template <std::size_t I, class W, class A>
  static void write_alt(W& w, const A& a) {
    constexpr VariantKind kind = desc.variants[I].kind;
    constexpr std::string_view vname = desc.variants[I].name;
    if constexpr (desc.tagging.adjacent) {
      w.begin_object();
      w.key(desc.tagging.tag_key);
      append_string(w.value(), vname);
      if constexpr (kind != VariantKind::unit) {
        w.key(desc.tagging.content_key);
        write_data<I>(w, a);
      }
      w.end_object();
    } else if constexpr (kind == VariantKind::unit) {
      append_string(w.value(), vname);
    } else {
      w.begin_object();
      w.key(vname);
      write_data<I>(w, a);
      w.end_object();
    }
  }

  static void debug(std::string& out, const T& t) {
    const V& v = t.*(desc.member);
    std::visit(
        [&](const auto& a) {
          constexpr std::size_t I = index_of<std::remove_cvref_t<decltype(a)>>();
          constexpr VariantKind kind = desc.variants[I].kind;
          constexpr std::string_view vname = desc.variants[I].name;
          if constexpr (kind == VariantKind::unit) {
            out.append(vname);
          } else if constexpr (kind == VariantKind::newtype) {
            out.append(vname).push_back('(');
            debug_value(out, a);
            out.push_back(')');
          } else {
            detail::debug_record(out, a, vname);
          }
        },
        v);
  }
};

// ---------------------------------------------------------------------------
// Codecs compiled once
//
// A large record nested in many others would otherwise have its reader and writers compiled
// again in every file that reads or writes any of them. Its header says, after its declaration,
//   ZPHR_JSON_COMPILED_ONCE(T)
// and one .cpp of its module says ZPHR_JSON_COMPILE(T); other files then only call it.

template <class T>
concept CompiledOnce = requires { json_compiled_once(Tag<T>{}); };

// Members are defined out of the class (not inline) so that `extern template` keeps them out
// of the files that only use them.
template <class T>
struct CompiledCodec {
  static bool read(Reader& r, T& v);
  static void write(CompactWriter& w, const T& v);
  static void write(PrettyWriter& w, const T& v);
  // Any other writer: inline, as for an ordinary declared type.
  template <class W>
  static void write(W& w, const T& v) {
    DeclaredCodec<T>::write(w, v);
  }
  static void debug(std::string& out, const T& v);
  // The estimate json::size_hint gives any value (8 where the inline codec has none).
  static std::size_t size_hint(const T& v);
};

template <class T>
bool CompiledCodec<T>::read(Reader& r, T& v) {
  return DeclaredCodec<T>::read(r, v);
}
template <class T>
void CompiledCodec<T>::write(CompactWriter& w, const T& v) {
  DeclaredCodec<T>::write(w, v);
}
template <class T>
void CompiledCodec<T>::write(PrettyWriter& w, const T& v) {
  DeclaredCodec<T>::write(w, v);
}
template <class T>
void CompiledCodec<T>::debug(std::string& out, const T& v) {
  DeclaredCodec<T>::debug(out, v);
}
template <class T>
std::size_t CompiledCodec<T>::size_hint(const T& v) {
  if constexpr (requires { DeclaredCodec<T>::size_hint(v); })
    return DeclaredCodec<T>::size_hint(v);
  else
    return 8;
}

template <class T>
  requires(DeclaredRecord<T> || DeclaredEnum<T>)
struct Codec<T> : std::conditional_t<CompiledOnce<T>, CompiledCodec<T>, DeclaredCodec<T>> {};

// In the record's namespace (corvane), right after its json_record or json_enum.
#define ZPHR_JSON_COMPILED_ONCE(T)                      \
  void json_compiled_once(::corvane::json::Tag<T>);     \
  extern template struct ::corvane::json::CompiledCodec<T>

// In one .cpp of the record's module, in the same namespace.
#define ZPHR_JSON_COMPILE(T) template struct ::corvane::json::CompiledCodec<T>

// ---------------------------------------------------------------------------
// Entry points

template <class T>
void write_compact(const T& v, std::string& out) {
  CompactWriter w(out);
  write_value(w, v);
}

namespace detail {
// Small texts start from 128 bytes; large ones reserve their estimate at once.
template <class T>
std::string output_buffer(const T& v, std::size_t factor) {
  std::string out;
  std::size_t want = 128;
  if constexpr (requires { Codec<T>::size_hint(v); }) {
    const std::size_t hint = size_hint(v) * factor;
    if (hint > want) want = hint;
  }
  out.reserve(want);
  return out;
}
}  // namespace detail

template <class T>
std::string to_compact(const T& v) {
  std::string out = detail::output_buffer(v, 1);
  write_compact(v, out);
  return out;
}

template <class T>
void write_pretty(const T& v, std::string& out) {
  PrettyWriter w(out);
  write_value(w, v);
}

template <class T>
std::string to_pretty(const T& v) {
  std::string out = detail::output_buffer(v, 2);
  write_pretty(v, out);
  return out;
}

// Reads one complete text: white space around the value, nothing else after it.
template <class T>
Result<T> from_json(std::string_view text) {
  Reader r(text);
  T v{};
  if (!read_value(r, v) || !r.finish()) return fail(r.error());
  return v;
}

template <class T>
std::string debug_text(const T& v) {
  std::string out;
  debug_value(out, v);
  return out;
}

}  // namespace corvane::json
