// The mesh over Nostr relays: each item cut into frames, each frame one signed event with proof of
// work, tagged with the network id; one subscription whose accepted events go to the mesh's
// event channel as frame texts. Tips travel only this way.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node/common/settings.hpp"
#include "node/mesh/mesh.hpp"
#include "node/mesh/nostr_client.hpp"
#include "node/mesh/nostr_event.hpp"

namespace corvane {

inline constexpr std::uint32_t KIND_MESH_ITEM = 23333;
inline constexpr std::uint32_t KIND_MESH_BLOCK = 23334;
inline constexpr std::uint32_t KIND_MESH_TIP = 33333;
inline constexpr std::size_t NOSTR_CONTENT_MAX = 33792;
inline constexpr std::size_t NOSTR_BLOCK_JSON_MAX = 65536;
inline constexpr std::uint64_t TIP_EXPIRY_SECS = 3600;
inline constexpr std::uint64_t FILTER_LOOKBACK_SECS = 1800;
inline constexpr std::chrono::seconds NOSTR_CONNECT_WAIT{8};
inline constexpr std::chrono::seconds RECEIVE_BACKOFF_START{5};
inline constexpr std::chrono::seconds RECEIVE_BACKOFF_MAX{300};
inline constexpr const char* NOSTR_SUBSCRIPTION = "zephyrium-mesh";

std::vector<std::string> nostr_relays_from(const EnvLookup& env);
std::vector<std::string> nostr_relays();
unsigned nostr_pow_difficulty_from(const EnvLookup& env);
unsigned nostr_pow_difficulty();
bool nostr_blocks_on();
NostrFilter nostr_filter(const std::string& network_id, std::uint64_t now);
std::uint32_t nostr_kind_of(const MeshPayload& payload);
// The tags before the nonce: "g" always, then for tips "d" and the expiration.
std::vector<NostrTag> nostr_tags_for(const MeshPayload& payload, const std::string& network_id, std::uint64_t now);
bool nostr_block_allowed(const MeshPayload& payload);
// The event's content when it passes kind, size, network tag, proof of work and signature.
std::optional<std::string> accept_nostr_event(const NostrEvent& ev, const std::string& network_id,
                                              unsigned difficulty);

// Back-off after a period: the wait before the next resubscription and the one after it.
std::chrono::seconds next_backoff(std::chrono::seconds current);

class NostrTransport : public MeshTransport {
 public:
  NostrTransport(std::shared_ptr<NostrClient> client, NostrKeys tip_keys, std::size_t relays, unsigned difficulty)
      : client_(std::move(client)), tip_keys_(tip_keys), relays_(relays), difficulty_(difficulty) {}
  std::string name() const override { return "nostr"; }
  std::size_t max_payload() const override { return FRAME_BUDGET; }
  bool accepts(const MeshPayload& payload) const override { return nostr_block_allowed(payload); }
  std::pair<double, double> rate_limit() const override { return {2.0, 10.0}; }
  boost::asio::awaitable<Result<void>> send(SharedPayload payload, std::shared_ptr<SendCancel> cancel) override;

  std::size_t relays_added() const { return relays_; }
  unsigned difficulty() const { return difficulty_; }
  const std::shared_ptr<NostrClient>& client() const { return client_; }
  const NostrKeys& tip_keys() const { return tip_keys_; }

 private:
  std::shared_ptr<NostrClient> client_;
  NostrKeys tip_keys_;
  std::size_t relays_;
  unsigned difficulty_;
};

// The send: frames one after another, each once a relay took it; proof of work and signing on the
// blocking pool, given up when `cancel` fires or `deadline` passes.
boost::asio::awaitable<Result<void>> nostr_transport_task(const NostrTransport& transport, SharedPayload payload,
                                                          std::shared_ptr<SendCancel> cancel,
                                                          std::chrono::steady_clock::time_point deadline);

// The listening periods: accepted events into the channel; after each end of the stream a
// back-off, then connect and subscribe again.
boost::asio::awaitable<void> nostr_receive_loop(std::shared_ptr<NostrStream> stream, std::string network_id,
                                                std::shared_ptr<NostrClient> client,
                                                std::shared_ptr<EventChannel> sender, unsigned difficulty);

// Starts the client, subscribes and spawns the receive loop on `executor`.
boost::asio::awaitable<Result<std::shared_ptr<NostrTransport>>> start_nostr_transport(
    std::shared_ptr<EventChannel> sender, boost::asio::any_io_executor executor);

}  // namespace corvane
