/*
 * Builds, mines, signs, verifies and serialises Nostr events, and parses what relays send. An
 * outgoing event can pass from make_nostr_event to mine_nostr_pow, which sets the id, then to
 * sign_nostr_event, which signs that id, and to nostr_event_message. Incoming text becomes a
 * JValue tree that parse_relay_message and event_of reduce to typed messages. They check shape
 * only; verify_nostr_event checks the id and signature as a separate step. Hashing and sending
 * share append_nostr_string, so both encode strings alike.
 */
#include "node/mesh/nostr_event.hpp"

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#include <sodium.h>

#include <charconv>
#include <memory>

#include "node/crypto/hex.hpp"
#include "node/json/reader.hpp"
#include "node/json/writer.hpp"
#include "platform/random.hpp"

namespace corvane {

namespace {

// Created and blinded once; only read afterwards, which libsecp256k1 allows from any thread.
const secp256k1_context* secp() {
  // A function-local static, so concurrent first callers wait for a single initialisation. The
  // seed is wiped once used.
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    std::array<std::uint8_t, 32> seed{};
    platform::random_bytes(seed);
    if (secp256k1_context_randomize(c, seed.data()) != 1) std::abort();
    sodium_memzero(seed.data(), seed.size());
    return c;
  }();
  return ctx;
}

bool lower_hex(std::string_view s, std::size_t len) {
  if (s.size() != len) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Strict decoding: exactly 2 * N lowercase digits, so 64 characters for a 32-byte id. `out` is
// left untouched on failure.
template <std::size_t N>
bool hex_into(std::string_view s, std::array<std::uint8_t, N>& out) {
  if (!lower_hex(s, 2 * N)) return false;
  auto bytes = crypto::from_hex_lower(s);
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

// Leaves out the outer brackets so that callers can add a tag before closing the list. Two tags
// give ["a","b"],["c"].
void append_tags(std::string& out, const std::vector<NostrTag>& tags) {
  bool first_tag = true;
  for (const auto& tag : tags) {
    if (!first_tag) out += ',';
    first_tag = false;
    out += '[';
    for (std::size_t i = 0; i < tag.size(); ++i) {
      if (i) out += ',';
      append_nostr_string(out, tag[i]);
    }
    out += ']';
  }
}

// Stops with the tag list still open: nostr_id_text closes it at once, while mine_nostr_pow first
// adds the nonce tag.
std::string id_prefix(const NostrEvent& ev) {
  std::string out = "[0,";
  append_nostr_string(out, ev.pubkey);
  out += ',';
  json::append_u64(out, ev.created_at);
  out += ',';
  json::append_u64(out, ev.kind);
  out += ",[";
  append_tags(out, ev.tags);
  return out;
}

// --- a small value tree over the pull reader, for the relays' messages -----------------------
// An object's members are a type of their own: a pair of an incomplete type is not allowed.
struct JMember;
// `type` tells which of the other fields carries the value; the rest keep their defaults.
struct JValue {
  enum Type { null, boolean, number, string, array, object } type = null;
  bool b = false;
  json::Number n;
  std::string s;
  std::vector<JValue> a;
  std::vector<JMember> o;
  const JValue* get(std::string_view key) const;
};
struct JMember {
  std::string key;
  JValue value;
};
// Searches in arrival order, so the first of two equal keys wins. The pointer refers into this
// value and must not outlive it.
const JValue* JValue::get(std::string_view key) const {
  for (const auto& [k, v] : o)
    if (k == key) return &v;
  return nullptr;
}

// Chooses the case from one peeked character and calls itself for elements and members. On false
// `v` may be partly filled; parse_json then discards it.
bool read_value(json::Reader& r, JValue& v) {
  const int c = r.peek();
  if (c == '"') {
    v.type = JValue::string;
    return r.read_string(v.s);
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    v.type = JValue::number;
    return r.read_number(v.n);
  }
  if (c == 't' || c == 'f' || c == 'n') {
    // The first letter is consumed here, so only the rest of the word remains to match: t, then
    // rue.
    r.eat();
    v.type = c == 'n' ? JValue::null : JValue::boolean;
    v.b = c == 't';
    return r.read_ident(c == 't' ? "rue" : c == 'f' ? "alse" : "ull");
  }
  if (c == '[') {
    if (!r.enter()) return false;
    v.type = JValue::array;
    bool first = true, more = false;
    for (;;) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      JValue item;
      if (!read_value(r, item)) return false;
      v.a.push_back(std::move(item));
    }
    r.eat();
    r.leave();
    return true;
  }
  if (c == '{') {
    if (!r.enter()) return false;
    v.type = JValue::object;
    bool first = true, more = false;
    for (;;) {
      if (!r.next_key(first, more)) return false;
      if (!more) break;
      std::string_view key;
      std::string scratch;
      if (!r.read_key(key, scratch) || !r.colon()) return false;
      // An owned copy, since the view may point into `scratch`, which ends with this iteration.
      std::string k(key);
      JValue item;
      if (!read_value(r, item)) return false;
      v.o.push_back(JMember{std::move(k), std::move(item)});
    }
    r.eat();
    r.leave();
    return true;
  }
  return r.fail_peek(json::err::expected_value);
}

std::optional<JValue> parse_json(std::string_view text) {
  json::Reader r(text);
  JValue v;
  if (!read_value(r, v) || !r.finish()) return std::nullopt;
  return v;
}

// A null pointer is accepted and gives nothing, so the result of get can be passed straight in. A
// number of another kind is refused, not converted.
std::optional<std::uint64_t> as_u64(const JValue* v) {
  if (!v || v->type != JValue::number || v->n.kind != json::Number::Kind::unsigned_int) return std::nullopt;
  return v->n.u;
}

const std::string* as_string(const JValue* v) {
  if (!v || v->type != JValue::string) return nullptr;
  return &v->s;
}

// Seven members must be present with the right types, in whatever order; unknown ones are ignored.
// A single tag item that is not a string refuses the whole event. Hex digits and their lengths are
// not examined here.
std::optional<NostrEvent> event_of(const JValue& v) {
  if (v.type != JValue::object) return std::nullopt;
  NostrEvent ev;
  const std::string* id = as_string(v.get("id"));
  const std::string* pubkey = as_string(v.get("pubkey"));
  const std::string* content = as_string(v.get("content"));
  const std::string* sig = as_string(v.get("sig"));
  auto created = as_u64(v.get("created_at"));
  auto kind = as_u64(v.get("kind"));
  const JValue* tags = v.get("tags");
  // Limiting the kind before the cast to 32 bits keeps a huge number from being cut down to a
  // plausible one: 4294967297 would become 1.
  if (!id || !pubkey || !content || !sig || !created || !kind || *kind > 65535 || !tags ||
      tags->type != JValue::array)
    return std::nullopt;
  for (const auto& tag : tags->a) {
    if (tag.type != JValue::array) return std::nullopt;
    NostrTag t;
    for (const auto& item : tag.a) {
      if (item.type != JValue::string) return std::nullopt;
      t.push_back(item.s);
    }
    ev.tags.push_back(std::move(t));
  }
  ev.id = *id;
  ev.pubkey = *pubkey;
  ev.content = *content;
  ev.sig = *sig;
  ev.created_at = *created;
  ev.kind = static_cast<std::uint32_t>(*kind);
  return ev;
}

}  // namespace

NostrKeys fresh_nostr_keys() {
  NostrKeys keys;
  secp256k1_keypair pair;
  // Zero and values not below the curve order are no valid secret keys, so such a rare draw is
  // repeated.
  for (;;) {
    platform::random_bytes(keys.secret);
    if (secp256k1_keypair_create(secp(), &pair, keys.secret.data()) == 1) break;
  }
  secp256k1_xonly_pubkey pub;
  if (secp256k1_keypair_xonly_pub(secp(), &pub, nullptr, &pair) != 1 ||
      secp256k1_xonly_pubkey_serialize(secp(), keys.xonly.data(), &pub) != 1)
    std::abort();
  // The pair contains the secret, so this local copy is wiped. The caller owns the one in `keys`.
  sodium_memzero(&pair, sizeof pair);
  return keys;
}

// Escapes these seven characters and copies other bytes as they are. The encoding is part of an
// event's identity: escaping the same text differently would give another digest.
void append_nostr_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: out += c;
    }
  }
  out += '"';
}

// The text that is hashed: [0,pubkey,created_at,kind,[tags],content] without blanks. The id and
// signature are left out, as both derive from it.
std::string nostr_id_text(const NostrEvent& ev) {
  std::string out = id_prefix(ev);
  out += "],";
  append_nostr_string(out, ev.content);
  out += ']';
  return out;
}

std::array<std::uint8_t, 32> nostr_event_digest(const NostrEvent& ev) {
  const std::string text = nostr_id_text(ev);
  std::array<std::uint8_t, 32> out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return out;
}

unsigned leading_zero_bits(const std::array<std::uint8_t, 32>& id) {
  unsigned bits = 0;
  for (std::uint8_t b : id) {
    if (b == 0) {
      bits += 8;
      continue;
    }
    // Counts from the top bit down to the first 1. Bytes 00 1f give 8 + 3 = 11.
    for (int k = 7; k >= 0 && !(b >> k & 1); --k) ++bits;
    return bits;
  }
  return 255;
}

// Text that is not 32 bytes of hex counts as no work, 0, not as an error. Whether the id belongs
// to its event is not checked.
unsigned leading_zero_bits_hex(std::string_view id) {
  std::array<std::uint8_t, 32> bytes{};
  auto raw = crypto::from_hex_any_case(id);
  if (!raw || raw->size() != 32) return 0;
  std::copy(raw->begin(), raw->end(), bytes.begin());
  return leading_zero_bits(bytes);
}

// Tries nonces from 0 until the digest has enough leading zero bits, then adds the tag and the id
// to `ev`. When stopped it leaves `ev` unchanged, and `attempts` still tells how many digests were
// computed.
PowRun mine_nostr_pow(NostrEvent& ev, unsigned difficulty, const std::function<bool()>& stop) {
  std::string prefix = id_prefix(ev);
  // The hashed text is split around the nonce. With no other tags, nonce 57 and difficulty 20, the
  // tag list reads [["nonce","57","20"]]; the comma is needed only after an earlier tag.
  if (!ev.tags.empty()) prefix += ',';
  prefix += "[\"nonce\",\"";
  const std::string target = std::to_string(difficulty);
  std::string suffix = "\",\"" + target + "\"]],";
  append_nostr_string(suffix, ev.content);
  suffix += ']';

  // The prefix is the same for each nonce, so its hash state is computed once and copied per
  // attempt. Only the digits and the suffix are hashed again, which matters with long tags.
  crypto_hash_sha256_state head;
  crypto_hash_sha256_init(&head);
  crypto_hash_sha256_update(&head, reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
  const auto* tail = reinterpret_cast<const unsigned char*>(suffix.data());

  PowRun run;
  std::array<std::uint8_t, 32> digest{};
  char digits[24];
  for (std::uint64_t nonce = 0;; ++nonce) {
    // Asked once per 256 attempts, first at nonce 256, so a stop takes effect with that delay and
    // a quick success does not ask at all.
    if ((nonce & 255) == 0 && nonce != 0 && stop && stop()) return run;
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, nonce);
    (void)ec;
    crypto_hash_sha256_state st = head;
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(digits), static_cast<std::size_t>(end - digits));
    crypto_hash_sha256_update(&st, tail, suffix.size());
    crypto_hash_sha256_final(&st, digest.data());
    ++run.attempts;
    if (leading_zero_bits(digest) >= difficulty) {
      // Must go last and carry the same strings that were hashed, or nostr_id_text would not
      // reproduce this id.
      ev.tags.push_back({"nonce", std::string(digits, end), target});
      ev.id = crypto::to_hex(digest);
      run.found = true;
      return run;
    }
  }
}

// Sets neither id nor signature. The id depends on the fields filled here, so it has to be
// computed once they are final.
NostrEvent make_nostr_event(const NostrKeys& keys, std::uint32_t kind, std::string content, std::vector<NostrTag> tags,
                            std::uint64_t created_at) {
  NostrEvent ev;
  ev.pubkey = crypto::to_hex(keys.xonly);
  ev.kind = kind;
  ev.content = std::move(content);
  ev.tags = std::move(tags);
  ev.created_at = created_at;
  return ev;
}

// Signs the id as it stands, without recomputing it from the fields; an event changed after mining
// would get a signature that fails verification.
Result<void> sign_nostr_event(NostrEvent& ev, const NostrKeys& keys) {
  std::array<std::uint8_t, 32> id{};
  if (!hex_into(ev.id, id)) return fail(std::string("identifiant d'evenement invalide"));
  secp256k1_keypair pair;
  if (secp256k1_keypair_create(secp(), &pair, keys.secret.data()) != 1)
    return fail(std::string("cle de signature invalide"));
  std::array<std::uint8_t, 32> aux{};
  // Fresh auxiliary randomness for the Schnorr signature: signing the same id twice gives
  // different signatures, both valid.
  platform::random_bytes(aux);
  std::array<std::uint8_t, 64> sig{};
  const int ok = secp256k1_schnorrsig_sign32(secp(), sig.data(), id.data(), &pair, aux.data());
  // Placed before the result is tested, so the pair is wiped when signing fails too.
  sodium_memzero(&pair, sizeof pair);
  if (ok != 1) return fail(std::string("signature impossible"));
  ev.sig = crypto::to_hex(sig);
  return {};
}

bool verify_nostr_event(const NostrEvent& ev) {
  std::array<std::uint8_t, 32> id{};
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sig{};
  if (!hex_into(ev.id, id) || !hex_into(ev.pubkey, pk) || !hex_into(ev.sig, sig)) return false;
  // The signature covers only the id. Without this comparison, altered content could travel under
  // a genuine id and signature. It also spares the costlier curve work when the id is wrong.
  if (nostr_event_digest(ev) != id) return false;
  secp256k1_xonly_pubkey pub;
  if (secp256k1_xonly_pubkey_parse(secp(), &pub, pk.data()) != 1) return false;
  return secp256k1_schnorrsig_verify(secp(), sig.data(), id.data(), id.size(), &pub) == 1;
}

std::string nostr_event_json(const NostrEvent& ev) {
  std::string out = "{\"id\":";
  append_nostr_string(out, ev.id);
  out += ",\"pubkey\":";
  append_nostr_string(out, ev.pubkey);
  out += ",\"created_at\":";
  json::append_u64(out, ev.created_at);
  out += ",\"kind\":";
  json::append_u64(out, ev.kind);
  out += ",\"tags\":[";
  append_tags(out, ev.tags);
  out += "],\"content\":";
  append_nostr_string(out, ev.content);
  out += ",\"sig\":";
  append_nostr_string(out, ev.sig);
  out += '}';
  return out;
}

// Empty lists are written as [], and since and limit appear even when zero. Kind 1, g "x", since 5
// and limit 10 give {"kinds":[1],"#g":["x"],"since":5,"limit":10}.
std::string nostr_filter_json(const NostrFilter& filter) {
  std::string out = "{\"kinds\":[";
  for (std::size_t i = 0; i < filter.kinds.size(); ++i) {
    if (i) out += ',';
    json::append_u64(out, filter.kinds[i]);
  }
  out += "],\"#g\":[";
  for (std::size_t i = 0; i < filter.g.size(); ++i) {
    if (i) out += ',';
    append_nostr_string(out, filter.g[i]);
  }
  out += "],\"since\":";
  json::append_u64(out, filter.since);
  out += ",\"limit\":";
  json::append_u64(out, filter.limit);
  out += '}';
  return out;
}

std::string nostr_event_message(const NostrEvent& ev) { return "[\"EVENT\"," + nostr_event_json(ev) + "]"; }

std::string nostr_req_message(std::string_view sub, const NostrFilter& filter) {
  std::string out = "[\"REQ\",";
  append_nostr_string(out, sub);
  out += ',' + nostr_filter_json(filter) + ']';
  return out;
}

std::string nostr_close_message(std::string_view sub) {
  std::string out = "[\"CLOSE\",";
  append_nostr_string(out, sub);
  return out + ']';
}

std::optional<NostrEvent> parse_nostr_event(std::string_view json) {
  auto v = parse_json(json);
  if (!v) return std::nullopt;
  return event_of(*v);
}

// The first element selects the case. Extra elements are ignored, while an unknown type or a
// missing required element gives nothing, as does an EVENT whose event is malformed.
std::optional<RelayMessage> parse_relay_message(std::string_view text) {
  auto v = parse_json(text);
  if (!v || v->type != JValue::array || v->a.empty() || v->a[0].type != JValue::string) return std::nullopt;
  const auto& a = v->a;
  const std::string& type = a[0].s;
  // Joins the bounds and type checks: null when the index is past the end or the element is no
  // string.
  auto str = [&](std::size_t i) -> const std::string* { return i < a.size() ? as_string(&a[i]) : nullptr; };
  if (type == "EVENT" && a.size() >= 3 && str(1)) {
    auto ev = event_of(a[2]);
    if (!ev) return std::nullopt;
    return RelayMessage{RelayEventMsg{*str(1), std::move(*ev)}};
  }
  // The verdict must be a real boolean, but the text is optional: an OK of three elements gives an
  // empty message.
  if (type == "OK" && a.size() >= 3 && str(1) && a[2].type == JValue::boolean)
    return RelayMessage{RelayOkMsg{*str(1), a[2].b, str(3) ? *str(3) : std::string()}};
  if (type == "EOSE" && str(1)) return RelayMessage{RelayEoseMsg{*str(1)}};
  if (type == "NOTICE" && str(1)) return RelayMessage{RelayNoticeMsg{*str(1)}};
  if (type == "CLOSED" && str(1)) return RelayMessage{RelayClosedMsg{*str(1), str(2) ? *str(2) : std::string()}};
  return std::nullopt;
}

}  // namespace corvane
