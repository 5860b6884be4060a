// The running node's shared context, handed (as a copy sharing every table) to the listener, the
// connection tasks, the inbound dispatcher, the peer manager, sync, relays and the mesh; and the
// peer-to-peer state that adds the seed list, the published status and the outbound peers.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "node/chain/chain_state.hpp"
#include "node/records/mempool_tx.hpp"
#include "node/records/network.hpp"
#include "node/records/messages.hpp"
#include "node/p2p/peer_book.hpp"
#include "node/records/conf_tx.hpp"

namespace corvane {

template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

enum class MempoolSubmit { stored, already_known, refused };

struct ConfAdmit {
  enum Kind { admitted, already_pooled, refused } kind = refused;
  std::string error;  // refusal text, "pool plein" when the pool is full
  bool ours = false;  // refused for this node's own state (full pool, failed save): no fault of the sender
};

// What the peer side needs of the chain (the shared block list with its state cache) and of the
// two pools. Each call takes the locks it needs itself; the calls marked blocking touch files and
// are run on the blocking pool by the network code.
class NodeChain {
 public:
  virtual ~NodeChain() = default;
  virtual std::uint32_t tip_index() = 0;
  virtual std::pair<std::uint32_t, std::string> tip() = 0;
  virtual bool has_block(const std::string& hash) = 0;
  // Blocks above `from`, in chain order; a limit of 0 counts as 1, above 512 as 512.
  virtual std::vector<MinedBlock> blocks_since(std::uint32_t from, std::uint64_t limit) = 0;
  // The same, stopping before the blocks' compact JSON passes `max_bytes` (one block at least),
  // so that an answer never holds more blocks than its frame can carry.
  virtual std::vector<MinedBlock> blocks_since_within(std::uint32_t from, std::uint64_t limit, std::size_t max_bytes) {
    (void)max_bytes;
    return blocks_since(from, limit);
  }
  virtual json::u128 cumulative_work() = 0;                             // blocking
  virtual std::size_t import_segment(std::vector<MinedBlock> blocks) = 0;  // blocking; blocks integrated
  virtual Result<void> verify_mempool_tx_signature(const MempoolTx& tx) = 0;
  virtual MempoolSubmit submit_to_mempool(const MempoolTx& tx) = 0;           // blocking
  virtual std::vector<MempoolTx> mempool_with_lock(std::uint64_t limit) = 0;  // blocking
  virtual std::uint64_t count_recent_pool_entries() = 0;                      // reads the pool file
  virtual ConfAdmit confpool_admit(const ConfTx& tx) = 0;                     // blocking
  virtual std::uint64_t confpool_count() = 0;                                 // blocking
  virtual ChainSummary build_chain_summary(std::uint64_t mempool_count) = 0;  // blocking
  virtual std::optional<TxLookup> answer_tx_lookup(const std::string& tx_id) = 0;  // blocking
};

struct NodeContext {
  std::string node_id;
  std::uint16_t listen_port = 0;
  std::shared_ptr<Guarded<std::vector<std::string>>> live_peers;
  // Inbound connection's remote address -> the listening address it announced in its Hello.
  std::shared_ptr<Guarded<std::map<std::string, std::string>>> inbound_announced;
  std::shared_ptr<Guarded<std::uint32_t>> best_peer_height;
  // Unix second the best peer height was last claimed; a claim no one repeats ages out.
  std::shared_ptr<std::atomic<std::uint64_t>> best_peer_height_at;
  // The block list and its remembered chain state, with the pools beside them.
  std::shared_ptr<NodeChain> chain;
  std::shared_ptr<std::atomic<bool>> public_reachable;
  std::shared_ptr<SharedPeerBook> peer_book;
  // Announced address of an inbound peer -> Unix second of its last Hello.
  std::shared_ptr<Guarded<std::map<std::string, std::uint64_t>>> recent_inbound;
  std::shared_ptr<std::atomic<std::size_t>> inbound_connections;
};

struct P2pState {
  NodeContext context;
  std::vector<std::string> seeds;
  std::shared_ptr<Guarded<NodeStatus>> status;
  std::shared_ptr<Guarded<std::map<std::string, std::uint32_t>>> outbound;
};

inline constexpr std::size_t MAX_INBOUND_CONNECTIONS = 256;
inline constexpr std::size_t LIVE_SAMPLE = 20;
inline constexpr std::uint32_t TX_RELAY_LIMIT = 16;  // relays a transaction may still take
// A peer height above our tip that no peer claimed again for this long no longer counts.
inline constexpr std::uint64_t PEER_HEIGHT_TTL_SECS = 600;

// The tasks the inbound side starts but other modules own (chain sync, catch-up, the peer
// manager, the mesh). Unset hooks do nothing; an unset sync_from_new_peer releases its slot.
struct PeerTasks {
  // Must lower hello_sync_inflight() by one when the sync ends.
  std::function<void(const NodeContext&, std::string target)> sync_from_new_peer;
  std::function<void(const NodeContext&, std::vector<std::string> peers)> catch_up_task;
  std::function<void(const P2pState&)> run_peer_manager;
  std::function<void(const MempoolTx&, std::string_view origin)> mesh_publish_tx;
  std::function<void(const ConfTx&, std::string_view origin)> mesh_publish_conf_tx;
};
void set_peer_tasks(PeerTasks tasks);
const PeerTasks& peer_tasks();

std::atomic<std::uint32_t>& hello_sync_inflight();
std::atomic<std::uint64_t>& last_catch_up_secs();

NodeContext build_node_context(std::uint16_t port, std::shared_ptr<NodeChain> chain,
                               std::shared_ptr<SharedPeerBook> book);
NodeContext init_node_context(std::uint16_t port, std::shared_ptr<NodeChain> chain);
NodeContext clone_node_context(const NodeContext& ctx);
P2pState init_p2p_state(const NodeContext& ctx, std::vector<std::string> seeds, std::string bind);
P2pState start_server_peer_manager(const NodeContext& ctx, bool is_public);

// The process-wide state: the first registration wins.
void register_p2p_state(const P2pState& state);
const P2pState* registered_p2p_state();
std::optional<NodeStatus> node_status_snapshot();

std::vector<std::string> seed_targets();
std::vector<std::string> live_peer_sample(const NodeContext& ctx);
void add_live_peer(const NodeContext& ctx, const std::string& addr);
std::size_t live_peer_count(const NodeContext& ctx);
void forget_outbound_peer(const P2pState& state, const std::string& addr);
std::vector<std::pair<std::string, std::uint32_t>> list_outbound_peers(const P2pState& state);
std::vector<std::string> peer_list_for(const NodeContext& ctx, std::string_view requester);
void penalize_connection(const NodeContext& ctx, std::string_view remote, std::uint32_t points,
                         std::string_view reason);
void record_inbound_conn(const NodeContext& ctx, const std::string& remote, const std::string& announced);
void forget_inbound_conn(const NodeContext& ctx, const std::string& remote);
std::size_t recent_inbound_count(const NodeContext& ctx);
std::uint32_t network_height(const NodeContext& ctx);
void note_peer_height(const NodeContext& ctx, std::uint32_t height);

}  // namespace corvane
