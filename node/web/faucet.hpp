// The faucet of the local web site: 25 coins of the faucet's own account to an address, at most
// once a day per address and per client. The claim registry, the client key, the request body
// rules and the claim itself, which signs a transparent transfer and hands it to the pool.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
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

#include "node/keys/keys.hpp"
#include "node/records/faucet.hpp"
#include "node/records/transaction.hpp"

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
// first "x-forwarded-for" value cut at its first ',', else the first "x-real-ip" value, each
// trimmed and used only when it is visible ASCII (or tab) and not empty; else "unknown". From any
// other client its own address, the headers ignored.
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

// What the claim uses of the rest of the node.
struct FaucetServices {
  // The faucet's keys and account; nothing when no seed is configured.
  std::function<std::optional<FaucetKeys>()> keys;
  // Hands the signed transfer to the transparent pool (and on to the network); true when the pool
  // admitted it. Blocking: runs on the blocking pool.
  std::function<bool(const Transaction&)> broadcast;
};
// The node's own: the keys of the settings' seed, and admission to the local pool followed by a
// relay of the admitted entry to the broadcast targets on `relays`.
FaucetServices node_faucet_services(boost::asio::any_io_executor relays);

// One claim for a request that parsed. Throws FaucetClaimsPoisoned when the registry's lock is.
boost::asio::awaitable<FaucetReply> api_faucet(FaucetClaims& claims, const FaucetServices& services,
                                               FaucetRequest request, std::string client_key);

}  // namespace corvane
