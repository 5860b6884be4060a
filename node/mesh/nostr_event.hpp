// Nostr events as this node writes and checks them: the serialisation their ids are hashed over,
// proof of work by a nonce tag, BIP-340 keys and signatures (libsecp256k1), the wire texts sent to
// relays and the reader of the relays' answers. No network and no runtime here.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace corvane {

using NostrTag = std::vector<std::string>;

struct NostrEvent {
  std::string id;      // 64 lowercase hex digits
  std::string pubkey;  // x-only key, 64 lowercase hex digits
  std::uint64_t created_at = 0;
  std::uint32_t kind = 0;
  std::vector<NostrTag> tags;
  std::string content;
  std::string sig;  // 128 lowercase hex digits
};

struct NostrKeys {
  std::array<std::uint8_t, 32> secret{};
  std::array<std::uint8_t, 32> xonly{};
};

// 32 bytes from the operating system until they form a valid secret key.
NostrKeys fresh_nostr_keys();

// A string in quotes with only the escapes event ids are computed with.
void append_nostr_string(std::string& out, std::string_view s);
// [0,pubkey,created_at,kind,tags,content]: the bytes an event id is the SHA-256 of.
std::string nostr_id_text(const NostrEvent& ev);
std::array<std::uint8_t, 32> nostr_event_digest(const NostrEvent& ev);
// Whole zero bytes count 8 each; an id of all zeros counts 255.
unsigned leading_zero_bits(const std::array<std::uint8_t, 32>& id);
unsigned leading_zero_bits_hex(std::string_view id);

// Appends the nonce tag ["nonce", n, difficulty] and counts it up until the id has `difficulty`
// leading zero bits; sets the id. The event is serialised once: only the nonce digits are hashed
// anew with the rest after them. `stop` is asked every 256 attempts; nothing when it said stop.
struct PowRun {
  bool found = false;
  std::uint64_t attempts = 0;
};
PowRun mine_nostr_pow(NostrEvent& ev, unsigned difficulty, const std::function<bool()>& stop = {});

// The event from its fields with the keys' public half; id and signature still empty.
NostrEvent make_nostr_event(const NostrKeys& keys, std::uint32_t kind, std::string content,
                            std::vector<NostrTag> tags, std::uint64_t created_at);
// Signs the id already set (fresh auxiliary randomness for every signature).
Result<void> sign_nostr_event(NostrEvent& ev, const NostrKeys& keys);
// The id matches the fields and the signature is valid for it.
bool verify_nostr_event(const NostrEvent& ev);

struct NostrFilter {
  std::vector<std::uint32_t> kinds;
  std::vector<std::string> g;  // values of the "#g" tag filter
  std::uint64_t since = 0;
  std::uint32_t limit = 0;
};

std::string nostr_event_json(const NostrEvent& ev);
std::string nostr_filter_json(const NostrFilter& filter);
std::string nostr_event_message(const NostrEvent& ev);                              // ["EVENT",{...}]
std::string nostr_req_message(std::string_view sub, const NostrFilter& filter);     // ["REQ",sub,{...}]
std::string nostr_close_message(std::string_view sub);                              // ["CLOSE",sub]

// What a relay sends.
struct RelayEventMsg {
  std::string subscription;
  NostrEvent event;
};
struct RelayOkMsg {
  std::string id;
  bool accepted = false;
  std::string message;
};
struct RelayEoseMsg {
  std::string subscription;
};
struct RelayNoticeMsg {
  std::string message;
};
struct RelayClosedMsg {
  std::string subscription;
  std::string message;
};
using RelayMessage = std::variant<RelayEventMsg, RelayOkMsg, RelayEoseMsg, RelayNoticeMsg, RelayClosedMsg>;
// Nothing for a text that is no such message (unknown types included).
std::optional<RelayMessage> parse_relay_message(std::string_view text);
std::optional<NostrEvent> parse_nostr_event(std::string_view json);

}  // namespace corvane
