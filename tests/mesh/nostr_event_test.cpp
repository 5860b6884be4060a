// Nostr events as this node writes and reads them: the id text with only NIP-01's escapes, proof
// of work by the nonce tag, BIP-340 signatures, and the relays' messages.
#include <gtest/gtest.h>

#include "node/crypto/hex.hpp"
#include "node/mesh/nostr_event.hpp"

namespace corvane::testing {
namespace {

// Builds Nostr events through the node's own steps and checks what is written, read back and
// refused. The order matters: an event is made, then mined, which appends the nonce tag and sets
// the id, and only then signed, because the signature covers that id. Reading has two separate
// stages: parsing checks the shape and types of the JSON, while verification recomputes the id and
// checks the signature. The refusal tests therefore start from a valid event and spoil one thing
// at a time.
NostrEvent signed_event(unsigned difficulty, std::string content = "frame", std::uint64_t at = 1700000000) {
  const NostrKeys keys = fresh_nostr_keys();
  NostrEvent ev = make_nostr_event(keys, 23333, std::move(content), {{"g", std::string(64, 'a')}}, at);
  // Non-fatal checks, since gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(mine_nostr_pow(ev, difficulty).found);
  EXPECT_TRUE(sign_nostr_event(ev, keys));
  return ev;
}

TEST(NostrEvent, IdTextEscapesOnlyWhatNip01Names) {
  NostrEvent ev;
  ev.pubkey = std::string(64, 'b');
  ev.created_at = 42;
  ev.kind = 33333;
  ev.tags = {{"g", "x"}, {"d", "q\"t"}};
  ev.content = std::string("a\"b\\c\nd\re\tf\bg\fh/i\x01j\xc3\xa9");
  EXPECT_EQ(nostr_id_text(ev), "[0,\"" + std::string(64, 'b') +
                                   "\",42,33333,[[\"g\",\"x\"],[\"d\",\"q\\\"t\"]],\"a\\\"b\\\\c\\nd\\re\\tf\\bg\\fh/i\x01j\xc3\xa9\"]");
  ev.tags.clear();
  // Skips 70 characters: 4 for the opening up to the key's quote, 64 for the key, 2 for its
  // closing quote and comma.
  EXPECT_EQ(nostr_id_text(ev).substr(70), "42,33333,[],\"a\\\"b\\\\c\\nd\\re\\tf\\bg\\fh/i\x01j\xc3\xa9\"]");
}

TEST(NostrEvent, LeadingZeroBits) {
  struct Case {
    // Each zero hex digit counts 4 bits, then the first other digit adds its own: 000001 gives 5 ×
    // 4 + 3 = 23.
    std::string hex_prefix;
    unsigned bits;
  } cases[] = {{"80", 0}, {"01", 7}, {"0080", 8}, {"00000f", 20}, {"000001", 23}};
  for (const auto& c : cases) {
    // Padding with f keeps the first set bit from lying beyond the padding's first digit, so the
    // prefix alone decides the count.
    std::string hex = c.hex_prefix + std::string(64 - c.hex_prefix.size(), 'f');
    EXPECT_EQ(leading_zero_bits_hex(hex), c.bits) << c.hex_prefix;
  }
  // The count tops out at 255 although 256 bits are zero.
  EXPECT_EQ(leading_zero_bits_hex(std::string(64, '0')), 255u);
}

TEST(NostrEvent, ProofOfWorkAndSignatureVerify) {
  NostrEvent ev = signed_event(10, std::string(3000, 'z'));
  // At least 10, not exactly: the search takes the first id that qualifies, which may have more
  // zero bits.
  EXPECT_GE(leading_zero_bits_hex(ev.id), 10u);
  ASSERT_EQ(ev.tags.size(), 2u);
  EXPECT_EQ(ev.tags.back()[0], "nonce");
  // The third item of the nonce tag states the difficulty asked for, not the one reached.
  EXPECT_EQ(ev.tags.back()[2], "10");
  EXPECT_EQ(crypto::to_hex(nostr_event_digest(ev)), ev.id);
  EXPECT_TRUE(verify_nostr_event(ev));

  // Takes the event by value, so each change starts again from the intact one.
  auto broken = [](NostrEvent e, auto change) {
    change(e);
    return verify_nostr_event(e);
  };
  EXPECT_FALSE(broken(ev, [](NostrEvent& e) { e.content += "!"; }));
  EXPECT_FALSE(broken(ev, [](NostrEvent& e) { e.tags.back()[1] += "1"; }));
  // Swaps in a digit that is sure to differ and is still hex. The id does not cover the signature,
  // so only the signature check can refuse this.
  EXPECT_FALSE(broken(ev, [](NostrEvent& e) { e.sig[5] = e.sig[5] == '0' ? '1' : '0'; }));
  EXPECT_FALSE(broken(ev, [](NostrEvent& e) { e.pubkey = crypto::to_hex(fresh_nostr_keys().xonly); }));
  EXPECT_FALSE(broken(ev, [](NostrEvent& e) {
    // The same bytes in upper case: the id is compared as lower-case text.
    for (auto& c : e.id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }));
  // An id that matches its fields under a key that is no point of the curve.
  EXPECT_FALSE(broken(ev, [](NostrEvent& e) {
    e.pubkey = std::string(64, 'f');
    // The id is recomputed so that it matches again; the refusal must then come from the key.
    e.id = crypto::to_hex(nostr_event_digest(e));
  }));
}

// Each field of an event must be there with its type: texts, unsigned integers, a kind up to
// 65535, tags as lists of texts.
TEST(NostrEvent, FieldsAreReadWithTheirTypes) {
  const NostrEvent ev = signed_event(0);
  const std::string q = "\"";
  std::string tags = "[";
  for (const auto& tag : ev.tags) {
    tags += tags.size() > 1 ? ",[" : "[";
    // Values are quoted without escaping, which works because this event's tags and content hold
    // nothing that needs it.
    for (std::size_t i = 0; i < tag.size(); ++i) tags += (i ? "," : "") + q + tag[i] + q;
    tags += "]";
  }
  tags += "]";
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"id", q + ev.id + q}, {"pubkey", q + ev.pubkey + q}, {"created_at", std::to_string(ev.created_at)},
      {"kind", std::to_string(ev.kind)}, {"tags", tags}, {"content", q + ev.content + q}, {"sig", q + ev.sig + q}};
  // The event's JSON with `key` given `value` (or left out when the value is empty).
  auto with = [&](const std::string& key, const std::string& value) {
    std::string out = "{";
    for (const auto& [k, v] : fields) {
      const std::string& text = k == key ? value : v;
      if (text.empty()) continue;
      out += (out.size() > 1 ? "," : "") + q + k + q + ":" + text;
    }
    return out + "}";
  };
  // No field has an empty name, so nothing is replaced and the whole event is read.
  auto read = parse_nostr_event(with("", ""));
  ASSERT_TRUE(read);
  EXPECT_TRUE(verify_nostr_event(*read));
  for (const auto& [key, value] : fields) EXPECT_FALSE(parse_nostr_event(with(key, ""))) << "without " << key;
  // These values no longer match the id, yet they parse, since parsing looks only at shape and
  // range.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"kind", "0"}, {"kind", "65535"}, {"created_at", "9"}, {"tags", "[]"}, {"tags", "[[]]"}};
  for (const auto& [key, value] : good) EXPECT_TRUE(parse_nostr_event(with(key, value))) << key << " " << value;
  // Just outside the accepted forms: one past 65535, numbers given as text, and tags that are not
  // lists of lists of texts.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"kind", "65536"}, {"kind", "-1"}, {"kind", "1.5"}, {"kind", q + "1" + q}, {"created_at", q + "9" + q},
      {"id", "1"}, {"content", "null"}, {"tags", "{}"}, {"tags", "[" + q + "g" + q + "]"}, {"tags", "[[1]]"}};
  for (const auto& [key, value] : bad) EXPECT_FALSE(parse_nostr_event(with(key, value))) << key << " " << value;
  for (std::string text : {"", "x", "[]", "{", "{\"id\" \"a\"}"}) EXPECT_FALSE(parse_nostr_event(text)) << text;
}

TEST(NostrEvent, ProofOfWorkStopsWhenAsked) {
  NostrEvent ev = make_nostr_event(fresh_nostr_keys(), 23333, "x", {}, 1);
  int asked = 0;
  // Forty zero bits take about 2^40 tries on average, so the callback ends the search first. It
  // says stop at its third call, and 768 attempts is 3 × 256, one call per 256 tries.
  PowRun run = mine_nostr_pow(ev, 40, [&] { return ++asked == 3; });
  EXPECT_FALSE(run.found);
  EXPECT_EQ(run.attempts, 768u);
  // A stopped search leaves neither an id nor a nonce tag behind.
  EXPECT_TRUE(ev.id.empty());
  EXPECT_TRUE(ev.tags.empty());
}

TEST(NostrEvent, TwoSignaturesOfOneIdDiffer) {
  const NostrKeys keys = fresh_nostr_keys();
  NostrEvent ev = make_nostr_event(keys, 33333, "tip", {}, 5);
  ASSERT_TRUE(mine_nostr_pow(ev, 1).found);
  // Copied after mining and before signing, so both events share one id and differ only in their
  // signatures.
  NostrEvent again = ev;
  ASSERT_TRUE(sign_nostr_event(ev, keys));
  ASSERT_TRUE(sign_nostr_event(again, keys));
  EXPECT_NE(ev.sig, again.sig);  // fresh auxiliary randomness
  EXPECT_TRUE(verify_nostr_event(again));
}

TEST(NostrEvent, WireJsonReadsBack) {
  // The content is itself JSON with quotes and a newline, so it survives only if writing escapes
  // it and reading undoes that.
  NostrEvent ev = signed_event(4, "{\"v\":1,\"d\":\"0a\"}\n");
  auto back = parse_nostr_event(nostr_event_json(ev));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, ev.id);
  EXPECT_EQ(back->content, ev.content);
  EXPECT_EQ(back->tags, ev.tags);
  EXPECT_TRUE(verify_nostr_event(*back));
  NostrFilter f{{23333, 33333}, {"ab"}, 10, 200};
  EXPECT_EQ(nostr_req_message("s", f), "[\"REQ\",\"s\",{\"kinds\":[23333,33333],\"#g\":[\"ab\"],\"since\":10,\"limit\":200}]");
}

TEST(NostrEvent, RelayMessages) {
  NostrEvent ev = signed_event(1);
  auto msg = parse_relay_message("[\"EVENT\",\"sub\"," + nostr_event_json(ev) + "]");
  ASSERT_TRUE(msg && std::holds_alternative<RelayEventMsg>(*msg));
  EXPECT_EQ(std::get<RelayEventMsg>(*msg).subscription, "sub");
  EXPECT_EQ(std::get<RelayEventMsg>(*msg).event.sig, ev.sig);

  auto ok = parse_relay_message("[\"OK\",\"abc\",false,\"pow: too little\"]");
  ASSERT_TRUE(ok && std::holds_alternative<RelayOkMsg>(*ok));
  EXPECT_FALSE(std::get<RelayOkMsg>(*ok).accepted);
  EXPECT_EQ(std::get<RelayOkMsg>(*ok).message, "pow: too little");
  EXPECT_TRUE(parse_relay_message("[\"EOSE\",\"sub\"]"));
  EXPECT_TRUE(parse_relay_message("[\"NOTICE\",\"hi\"]"));
  // The message after the verdict may be absent.
  auto accepted = parse_relay_message("[\"OK\",\"abc\",true]");
  ASSERT_TRUE(accepted && std::holds_alternative<RelayOkMsg>(*accepted));
  EXPECT_TRUE(std::get<RelayOkMsg>(*accepted).accepted);
  // A missing reason reads as empty text, not as a failure.
  for (auto [text, reason] : {std::pair{"[\"CLOSED\",\"sub\",\"bye\"]", "bye"}, std::pair{"[\"CLOSED\",\"sub\"]", ""}}) {
    auto closed = parse_relay_message(text);
    ASSERT_TRUE(closed && std::holds_alternative<RelayClosedMsg>(*closed)) << text;
    EXPECT_EQ(std::get<RelayClosedMsg>(*closed).subscription, "sub");
    EXPECT_EQ(std::get<RelayClosedMsg>(*closed).message, reason);
  }
  // An event without its id, one whose tag holds a number, and one under a subscription that is no text.
  const std::string json = nostr_event_json(ev);
  std::string no_id = json, number_tag = json;
  const std::size_t id_at = no_id.find("\"id\":");
  ASSERT_NE(id_at, std::string::npos);
  // Cuts from the field's opening quote through the next comma, leaving well-formed JSON that
  // merely lacks the id.
  no_id.erase(id_at, no_id.find(',', id_at) + 1 - id_at);
  const std::size_t tag_at = number_tag.find("[\"g\",");
  ASSERT_NE(tag_at, std::string::npos);
  // The searched text is 5 characters long, so the number lands right after the tag's name:
  // ["g",1,"aaa…"].
  number_tag.insert(tag_at + 5, "1,");
  EXPECT_FALSE(parse_nostr_event(no_id)) << no_id;
  EXPECT_FALSE(parse_nostr_event(number_tag)) << number_tag;
  for (const std::string& bad : {"[\"EVENT\",\"sub\"," + no_id + "]", "[\"EVENT\",\"sub\"," + number_tag + "]",
                                 "[\"EVENT\",5," + json + "]", std::string("[\"EVENT\",\"sub\"]"),
                                 std::string("[\"OK\",\"abc\"]"), std::string("[\"OK\",5,true]"),
                                 std::string("[\"EOSE\",5]"), std::string("[\"NOTICE\",5]"), std::string("[\"CLOSED\",5]")})
    EXPECT_FALSE(parse_relay_message(bad)) << bad;
  auto eose = parse_relay_message("[\"EOSE\",\"sub\"]");
  ASSERT_TRUE(eose && std::holds_alternative<RelayEoseMsg>(*eose));
  EXPECT_EQ(std::get<RelayEoseMsg>(*eose).subscription, "sub");
  auto notice = parse_relay_message("[\"NOTICE\",\"hi\"]");
  ASSERT_TRUE(notice && std::holds_alternative<RelayNoticeMsg>(*notice));
  EXPECT_EQ(std::get<RelayNoticeMsg>(*notice).message, "hi");
  // Also refused: a verdict that is not a boolean, an unhandled message type, text after the
  // closing bracket, and 200 brackets that are never closed.
  for (std::string bad : std::vector<std::string>{"", "[]", "{}", "[\"OK\",\"a\",\"yes\"]", "[\"AUTH\",\"c\"]", "[\"EVENT\",\"s\",{\"id\":1}]",
                          "[\"EOSE\",\"s\"] x", std::string(200, '[')})
    EXPECT_FALSE(parse_relay_message(bad)) << bad;
}

}  // namespace
}  // namespace corvane::testing
