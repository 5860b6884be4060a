/*
 * Keeps the faucet's claim registry and the text rules around a claim. The registry's public
 * methods each take the lock through Hold, and the `_locked` helpers rely on their caller holding
 * it. A claim goes through reserve, then either commit, which records the time, or release, which
 * leaves no trace. The remaining functions keep no state: they choose the client key, judge the
 * content type, parse the body and word the errors.
 */
#include "node/web/faucet_rules.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include "node/json/record.hpp"

namespace corvane {

std::optional<std::uint64_t> system_unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Tested before the cast, which would turn a negative count into an enormous unsigned time.
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

// Holds the registry's lock; a holder that leaves by an exception poisons it for everyone after.
class FaucetClaims::Hold {
 public:
  // The count of exceptions in flight is kept so the destructor can spot a new one. A Hold made
  // while another exception is already unwinding, as when a reservation guard calls release, then
  // does not poison the registry.
  explicit Hold(FaucetClaims& c) : c_(c), exceptions_(std::uncaught_exceptions()) {
    c_.mutex_.lock();
    if (c_.poisoned_) {
      // A constructor that throws never gets its destructor run, so the lock must be given back by
      // hand.
      c_.mutex_.unlock();
      throw FaucetClaimsPoisoned();
    }
  }
  ~Hold() {
    // Set while the lock is still held, so the next holder is sure to see it.
    if (std::uncaught_exceptions() > exceptions_) c_.poisoned_ = true;
    c_.mutex_.unlock();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  FaucetClaims& c_;
  int exceptions_;
};

// A reserved key is refused before its history is looked at, and the clock is read only for a key
// that has an entry.
bool FaucetClaims::free_locked(const std::string& key) {
  if (reserved_.count(key) != 0) return false;
  auto it = claims_.find(key);
  if (it == claims_.end()) return true;
  std::optional<std::uint64_t> now = clock_();
  if (!now) return false;
  // A clock set back behind the stored time counts as 0 seconds elapsed, instead of wrapping to a
  // huge age that would free the key.
  std::uint64_t elapsed = *now > it->second ? *now - it->second : 0;
  // A claim stored at 1,000 still blocks at 87,399 (86,399 elapsed) and frees the key at 87,400.
  return elapsed > FAUCET_INTERVAL_SECS;
}

void FaucetClaims::record_locked(const std::string& key) { claims_[key] = clock_().value_or(0); }

bool FaucetClaims::can_claim(const std::string& key) {
  Hold hold(*this);
  return free_locked(key);
}

void FaucetClaims::record_claim(const std::string& key) {
  Hold hold(*this);
  record_locked(key);
}

FaucetClaims::Reservation FaucetClaims::reserve(const std::string& address, const std::string& client_key) {
  Hold hold(*this);
  if (!free_locked(address)) return Reservation::address_taken;
  if (!free_locked(client_key)) return Reservation::client_taken;
  // Nothing is inserted until both checks have passed, so a refusal has nothing to undo. Equal
  // keys are inserted once, and release and commit skip the second erase to match.
  reserved_.insert(address);
  if (client_key != address) reserved_.insert(client_key);
  return Reservation::reserved;
}

void FaucetClaims::release(const std::string& address, const std::string& client_key) {
  Hold hold(*this);
  // Erasing by iterator removes one copy; erasing a multiset by value would remove all equal ones.
  if (auto it = reserved_.find(address); it != reserved_.end()) reserved_.erase(it);
  if (client_key != address)
    if (auto it = reserved_.find(client_key); it != reserved_.end()) reserved_.erase(it);
}

// Dropping and recording share one hold, so no other request can find a key neither reserved nor
// claimed.
void FaucetClaims::commit(const std::string& address, const std::string& client_key) {
  Hold hold(*this);
  if (auto it = reserved_.find(address); it != reserved_.end()) reserved_.erase(it);
  if (client_key != address)
    if (auto it = reserved_.find(client_key); it != reserved_.end()) reserved_.erase(it);
  record_locked(address);
  record_locked(client_key);
}

std::optional<std::uint64_t> FaucetClaims::claimed_at(const std::string& key) {
  Hold hold(*this);
  auto it = claims_.find(key);
  if (it == claims_.end()) return std::nullopt;
  return it->second;
}

std::size_t FaucetClaims::entry_count() {
  Hold hold(*this);
  return claims_.size();
}

namespace {

bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 32 && b <= 126) || b == '\t';
  });
}

std::string_view trim_ascii(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string faucet_client_key(std::string_view remote_ip, const std::vector<std::string>& trusted_proxies,
                              std::optional<std::string_view> forwarded_for, std::optional<std::string_view> real_ip) {
  // The comparison is on exact text, so a proxy must be listed in the same spelling as `remote_ip`
  // arrives in.
  const bool trusted = std::find(trusted_proxies.begin(), trusted_proxies.end(), remote_ip) != trusted_proxies.end();
  if (!trusted) return std::string(remote_ip);
  if (forwarded_for && visible_ascii(*forwarded_for)) {
    // Each proxy appends the address it received from, so only entries from the right are ours to
    // believe: the first one that is not a trusted proxy is the client. Anything left of it the
    // client could have written itself.
    std::string_view rest = *forwarded_for;
    while (!rest.empty()) {
      const std::size_t comma = rest.rfind(',');
      const std::string_view entry = trim_ascii(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      // Shortened before the tests below, so each `continue` moves one entry left and the loop
      // ends. With P listed, "X, C, P" skips P and returns C, and X is never looked at.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
      if (entry.empty()) continue;
      if (std::find(trusted_proxies.begin(), trusted_proxies.end(), entry) != trusted_proxies.end()) continue;
      return std::string(entry);
    }
  }
  if (real_ip && visible_ascii(*real_ip)) {
    std::string_view v = trim_ascii(*real_ip);
    if (!v.empty()) return std::string(v);
  }
  // Requests that end here share one key, and so one claim a day between them.
  return "unknown";
}

bool is_json_media_type(std::string_view content_type) {
  // Without a semicolon, find gives npos and substr keeps the whole value.
  std::string_view media = trim_ascii(content_type.substr(0, content_type.find(';')));
  auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  std::string type = lower_ascii(trim_ascii(media.substr(0, slash)));
  std::string subtype = lower_ascii(trim_ascii(media.substr(slash + 1)));
  if (type != "application" || subtype.empty()) return false;
  if (subtype.find_first_of(" \t/") != std::string::npos) return false;
  // "+json" alone is 5 characters, so the size test demands something before the suffix: "ld+json"
  // passes, "+json" does not.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::variant<FaucetRequest, FaucetBodyError> read_faucet_body(std::optional<std::string_view> content_type,
                                                              std::string_view body) {
  if (!content_type || !is_json_media_type(*content_type))
    return FaucetBodyError{415, "Expected request with `Content-Type: application/json`"};
  // Parsed first as plain JSON so that broken syntax answers 400, while well-formed JSON of the
  // wrong shape reaches the second parse and answers 422.
  if (auto syntax = json::from_json<json::RawJson>(body); !syntax)
    return FaucetBodyError{400, "Failed to parse the request body as JSON: " + syntax.error()};
  auto request = json::from_json<FaucetRequest>(body);
  if (!request) return FaucetBodyError{422, "Failed to deserialize the JSON body into the target type: " + request.error()};
  return std::move(*request);
}

FaucetBodyError faucet_body_buffer_error(bool too_long, std::string_view reason) {
  return FaucetBodyError{too_long ? 413u : 400u, "Failed to buffer the request body: " + std::string(reason)};
}

std::string faucet_reply_json(const FaucetReply& reply) { return json::to_compact(reply); }

}  // namespace corvane
