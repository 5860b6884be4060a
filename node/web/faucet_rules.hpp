// The faucet's rules, apart from the claim itself: the claim registry with its day between claims
// and its reservations, the client key, the request body rules and the answer's text.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "node/records/faucet.hpp"

namespace corvane {

inline constexpr std::uint64_t FAUCET_AMOUNT = 25;
inline constexpr std::uint64_t FAUCET_FEE = 1;
inline constexpr std::uint64_t FAUCET_INTERVAL_SECS = 86'399;  // a repeat needs more than this
inline constexpr std::size_t FAUCET_BODY_LIMIT = 2'097'152;

// Whole Unix seconds; nothing while the clock reads before 1970.
using FaucetClock = std::function<std::optional<std::uint64_t>()>;
std::optional<std::uint64_t> system_unix_seconds();

class FaucetClaimsPoisoned : public std::runtime_error {
 public:
  FaucetClaimsPoisoned() : std::runtime_error("faucet claims mutex poisoned") {}
};

// Key text (an account address or a client key) to the time of its last successful claim, and
// the keys of claims under way. A claim reserves both of its keys when its checks pass, so a
// second request for either key cannot pass the same checks before the first one is settled.
class FaucetClaims {
 public:
  explicit FaucetClaims(FaucetClock clock = system_unix_seconds) : clock_(std::move(clock)) {}

  // True without an entry, or when the entry is more than 86,399 s old; false while the key is
  // reserved and while the clock reads before 1970.
  bool can_claim(const std::string& key);
  // Stores the key with the current time (0 before 1970).
  void record_claim(const std::string& key);

  enum class Reservation { reserved, address_taken, client_taken };
  // Both checks and both reservations under one hold of the lock; the address is checked first.
  Reservation reserve(const std::string& address, const std::string& client_key);
  // Drops the reservations without a claim (the request failed).
  void release(const std::string& address, const std::string& client_key);
  // Admission: the address, then the client key recorded, and their reservations dropped.
  void commit(const std::string& address, const std::string& client_key);

  std::optional<std::uint64_t> claimed_at(const std::string& key);
  std::size_t entry_count();

 private:
  class Hold;
  bool free_locked(const std::string& key);
  void record_locked(const std::string& key);

  FaucetClock clock_;
  std::mutex mutex_;
  bool poisoned_ = false;
  std::map<std::string, std::uint64_t> claims_;
  std::multiset<std::string> reserved_;
};

// The faucet's client key. From a trusted proxy (an address listed in `trusted_proxies`) the
// rightmost entry of the first "x-forwarded-for" value that is not itself a trusted proxy, else
// the first "x-real-ip" value, each trimmed and used only when it is visible ASCII (or tab) and
// not empty; else "unknown". From any other client its own address, the headers ignored.
std::string faucet_client_key(std::string_view remote_ip, const std::vector<std::string>& trusted_proxies,
                              std::optional<std::string_view> forwarded_for, std::optional<std::string_view> real_ip);

// An answer the HTTP layer gives before the claim runs (content type "text/plain; charset=utf-8").
struct FaucetBodyError {
  unsigned status = 400;
  std::string body;
};
// "application/json" or "application/<anything>+json", parameters allowed.
bool is_json_media_type(std::string_view content_type);
std::variant<FaucetRequest, FaucetBodyError> read_faucet_body(std::optional<std::string_view> content_type,
                                                              std::string_view body);
// The answer to a body that could not be buffered (too long, or cut off).
FaucetBodyError faucet_body_buffer_error(bool too_long, std::string_view reason);

std::string faucet_reply_json(const FaucetReply& reply);

}  // namespace corvane
