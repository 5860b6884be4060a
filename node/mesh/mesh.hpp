// The process-wide mesh relay: its transports, the outbox that publishing fills and the dispatcher
// drains, the seen cache, the channel of received items and its event loop, the rate-limit
// buckets, the reassembly table and the counters with their status line. The rest of the node
// reaches it only through mesh_publish_tx and mesh_publish_conf_tx.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "node/mesh/frames.hpp"
#include "node/mesh/mesh_keys.hpp"
#include "node/mesh/token_bucket.hpp"
#include "node/mesh/wake_signal.hpp"
#include "node/p2p/node_context.hpp"
#include "platform/result.hpp"

namespace corvane {

inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 4096;
inline constexpr std::size_t GENERAL_OUTBOX_CAPACITY = 1024;
inline constexpr std::size_t BLOCK_OUTBOX_CAPACITY = 32;
inline constexpr std::chrono::seconds SEND_DEADLINE{20};

// Ends one send when its deadline passes. The transport registers what stops the step it waits on
// (closing its socket); later steps look at cancelled() and are not started.
class SendCancel {
 public:
  bool cancelled() const { return cancelled_.load(); }
  void on_cancel(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
  }
  void clear() { on_cancel(nullptr); }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_.store(true);
    if (action_) action_();
    action_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  std::function<void()> action_;
};

using SharedPayload = std::shared_ptr<const MeshPayload>;

class MeshTransport {
 public:
  virtual ~MeshTransport() = default;
  virtual std::string name() const = 0;
  virtual std::size_t max_payload() const = 0;
  virtual bool accepts(const MeshPayload& payload) const = 0;
  // Rate in tokens per second and burst of the transport's send bucket.
  virtual std::pair<double, double> rate_limit() const = 0;
  // Runs on a strand of its own, which the cancel action also runs on.
  virtual boost::asio::awaitable<Result<void>> send(SharedPayload payload, std::shared_ptr<SendCancel> cancel) = 0;
};

struct MeshEvent {
  std::string frame;   // one frame text
  std::string via;     // the transport it came through
  std::string source = {};  // the relay it came from, when the transport has several
};

struct OutboxEntry {
  SharedPayload payload;
  std::vector<std::string> skip;  // transports that must not carry it
};

struct MeshCounters {
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> send_errors{0};
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> tx_accepted{0};
  std::atomic<std::uint64_t> blocks_accepted{0};
  std::atomic<std::uint64_t> beacons{0};
  std::atomic<std::uint64_t> duplicates{0};
  std::atomic<std::uint64_t> rejected{0};
  std::atomic<std::uint64_t> limited{0};
};

using EventChannel = BoundedQueue<MeshEvent>;

struct MeshState {
  NodeContext context;
  boost::asio::any_io_executor executor;  // where the mesh's tasks run
  std::shared_ptr<EventChannel> events = std::make_shared<EventChannel>(EVENT_CHANNEL_CAPACITY);
  std::mutex receiver_mutex;
  std::shared_ptr<EventChannel> receiver;  // taken once by the event loop

  std::shared_mutex transports_mutex;
  std::vector<std::shared_ptr<MeshTransport>> transports;

  std::mutex seen_mutex;
  SeenCache seen;

  std::mutex outbox_mutex;
  std::deque<OutboxEntry> general_queue;
  std::deque<OutboxEntry> block_queue;
  WakeSignal outbox_signal;

  std::mutex send_buckets_mutex;
  std::map<std::string, TokenBucket, std::less<>> send_buckets;
  std::mutex receive_buckets_mutex;
  std::map<std::string, TokenBucket, std::less<>> receive_buckets;

  std::mutex reassembly_mutex;
  ReassemblyTable reassembly;
  RecentFrames recent_frames;  // under the reassembly's lock

  MeshCounters counters;
  std::chrono::nanoseconds send_deadline = SEND_DEADLINE;
};

std::shared_ptr<MeshState> make_mesh_state(NodeContext context, boost::asio::any_io_executor executor);

// The process-wide state: installed at most once (false when one was there), never removed.
bool install_mesh_state(std::shared_ptr<MeshState> state);
MeshState* running_mesh();

bool seen_contains(MeshState& state, const std::string& key);
// True when queued; the key stays seen even when the outbox refuses the item.
bool mesh_publish(MeshState& state, MeshPayload payload, std::vector<std::string> skip);
bool mesh_enqueue(MeshState& state, SharedPayload payload, std::vector<std::string> skip);
// The next entry, general items before blocks.
std::optional<OutboxEntry> take_outbox_entry(MeshState& state);

// Do nothing while the mesh is not running; never through "tcp" nor a transport named like the origin.
void mesh_publish_tx(const MempoolTx& tx, std::string_view origin);
void mesh_publish_conf_tx(const ConfTx& tx, std::string_view origin);

// A full send bucket from the transport's declared limits, then the transport itself.
void register_transport(MeshState& state, std::shared_ptr<MeshTransport> transport);
// Another sending end of the event channel, for a transport's receive loop.
std::shared_ptr<EventChannel> mesh_event_sender(MeshState& state);

// One "[mesh]" console line on standard output, flushed.
void mesh_say(const std::string& line);

std::string mesh_stats_line_of(MeshState& state);
std::optional<std::string> mesh_stats_line();

}  // namespace corvane
