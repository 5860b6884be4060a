// The peer-to-peer message set (NodeMessage) and the two answer records it carries: the chain
// summary and the transaction lookup. Messages exist only in their compact form; a frame body
// is exactly one message.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "node/records/block.hpp"
#include "node/json/record.hpp"
#include "node/records/mempool_tx.hpp"
#include "node/records/conf_tx.hpp"
#include "node/records/transaction.hpp"

namespace corvane {

struct ChainSummary {
  std::uint64_t height = 0;
  std::string last_hash;
  // Milliseconds, whereas MempoolTx::timestamp counts seconds: 1700000000 there corresponds to
  // 1700000000000 here, so convert before comparing the two.
  json::u128 last_block_time_ms = 0;  // 0 when the node holds no block
  std::uint64_t minted_supply = 0;
  std::uint64_t max_supply = 0;
  json::Count difficulty;
  std::uint64_t current_reward = 0;
  std::uint64_t total_tx = 0;
  std::uint64_t total_fees = 0;
  std::uint64_t stealth_outputs = 0;
  std::uint64_t key_images = 0;
  json::Count mempool;
  json::Count conf_pool;
  std::uint64_t privacy_activation_height = 0;
  bool operator==(const ChainSummary&) const = default;
};

// Describes the record itself. The message of the same name has its own overload in namespace
// messages and wraps this object under one more key, giving
// {"ChainSummary":{"summary":{"height":5,...}}}.
constexpr auto json_record(json::Tag<ChainSummary>) {
  using json::field;
  using S = ChainSummary;
  return json::record("ChainSummary", field("height", &S::height), field("last_hash", &S::last_hash),
                      field("last_block_time_ms", &S::last_block_time_ms),
                      field("minted_supply", &S::minted_supply), field("max_supply", &S::max_supply),
                      field("difficulty", &S::difficulty), field("current_reward", &S::current_reward),
                      field("total_tx", &S::total_tx), field("total_fees", &S::total_fees),
                      field("stealth_outputs", &S::stealth_outputs), field("key_images", &S::key_images),
                      field("mempool", &S::mempool), field("conf_pool", &S::conf_pool),
                      field("privacy_activation_height", &S::privacy_activation_height));
}
// Goes with ZPHR_JSON_COMPILE(ChainSummary) in messages.cpp; keep the two lines in step when a
// record is added or removed.
ZPHR_JSON_COMPILED_ONCE(ChainSummary);

// Where a transaction is: in a block (index and hash) or pending, with the transaction itself.
struct TxLookup {
  std::optional<std::uint32_t> block_index;
  std::optional<std::string> block_hash;
  // A transparent transaction goes in legacy and a confidential one in conf. The type does not
  // enforce that just one of them is set, so code that fills or reads a lookup has to keep to that
  // itself.
  std::optional<Transaction> legacy;
  std::optional<ConfTx> conf;
  bool pending = false;
  bool operator==(const TxLookup&) const = default;
};

// The optional fields are not marked omit_absent, unlike an input's clsag, so an absent one is
// written as null and its key stays. A pending transparent transfer thus has null for block_index,
// block_hash and conf, and true for pending.
constexpr auto json_record(json::Tag<TxLookup>) {
  using json::field;
  return json::record("TxLookup", field("block_index", &TxLookup::block_index).optional(),
                      field("block_hash", &TxLookup::block_hash).optional(),
                      field("legacy", &TxLookup::legacy).optional(),
                      field("conf", &TxLookup::conf).optional(), field("pending", &TxLookup::pending));
}
ZPHR_JSON_COMPILED_ONCE(TxLookup);

// Appends to the buffer, as the message writer below does, so a caller that reuses one string for
// several texts has to clear it in between.
void write_chain_summary_json(const ChainSummary& summary, std::string& out);
Result<ChainSummary> read_chain_summary_json(std::string_view text);
void write_tx_lookup_json(const TxLookup& lookup, std::string& out);
Result<TxLookup> read_tx_lookup_json(std::string_view text);
// null reads as no lookup.
Result<std::optional<TxLookup>> read_opt_tx_lookup_json(std::string_view text);

// The data of each message kind; NodeMessage::Hello and so on name them.
namespace messages {
struct Hello {
  std::uint16_t from_port = 0;
  std::uint32_t version = 0;  // nodes send 2
  std::uint32_t height = 0;
  std::string node_id;
  // A peer that leaves this key out, or sends null, is taken as reachable. The initial value here
  // and default_to(true) in the JSON form state the same rule and have to change together.
  bool reachable = true;
  bool operator==(const Hello&) const = default;
};
struct PeerList {
  std::vector<std::string> peers;  // host:port
  bool operator==(const PeerList&) const = default;
};
// Carries no data, so it has no json_record and is listed as a unit_variant in NodeMessage's JSON
// form. Giving it a member means adding a record and switching that entry to struct_variant, which
// changes its text for peers.
struct GetPeers {
  bool operator==(const GetPeers&) const = default;
};
struct NewTx {
  MempoolTx tx;
  bool operator==(const NewTx&) const = default;
};
struct NewConfTx {
  ConfTx tx;
  bool operator==(const NewConfTx&) const = default;
};
struct TxAck {
  std::string tx_id;
  bool accepted = false;
  std::uint64_t mempool = 0;
  bool operator==(const TxAck&) const = default;
};
struct GetMempool {
  std::uint64_t limit = 0;
  bool operator==(const GetMempool&) const = default;
};
struct MempoolSnapshot {
  std::vector<MempoolTx> txs;
  bool operator==(const MempoolSnapshot&) const = default;
};
// Names a block by index and hash only; NewBlockFull is the message that carries the block's
// contents.
struct NewBlock {
  std::uint32_t block_index = 0;
  std::string hash;
  bool operator==(const NewBlock&) const = default;
};
struct NewBlockFull {
  MinedBlock block;
  bool operator==(const NewBlockFull&) const = default;
};
struct GetStatus {
  bool operator==(const GetStatus&) const = default;
};
struct Status {
  std::uint16_t port = 0;
  std::uint64_t peers = 0;
  std::uint64_t mempool = 0;
  std::uint32_t blocks = 0;
  bool operator==(const Status&) const = default;
};
struct GetChainTip {
  bool operator==(const GetChainTip&) const = default;
};
struct ChainTip {
  std::uint32_t last_index = 0;
  std::string last_hash;
  // Text can hold values above 18446744073709551615, the limit of a 64-bit integer. Parse it
  // before comparing: as strings, "9" sorts after "10". The empty string has to be handled apart,
  // since it is not a number.
  std::string cumulative_work;  // decimal digits of a 128-bit number; empty when unknown
  bool operator==(const ChainTip&) const = default;
};
struct GetBlocksSince {
  std::uint32_t from_index = 0;
  std::uint64_t limit = 0;
  bool operator==(const GetBlocksSince&) const = default;
};
struct Blocks {
  std::vector<MinedBlock> blocks;  // in chain order
  bool operator==(const Blocks&) const = default;
};
struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Pong {
  bool operator==(const Pong&) const = default;
};
struct GetChainSummary {
  bool operator==(const GetChainSummary&) const = default;
};
struct ChainSummary {
  // The qualifier is needed: inside this namespace the bare name means the enclosing message
  // struct, which cannot contain itself.
  corvane::ChainSummary summary;
  bool operator==(const ChainSummary&) const = default;
};
struct GetTx {
  std::string tx_id;
  bool operator==(const GetTx&) const = default;
};
struct TxInfo {
  // Two levels of absence exist: no lookup at all here, or a lookup whose own optional fields are
  // empty. Check this one before looking inside.
  std::optional<TxLookup> info;  // none when the node has no answer
  bool operator==(const TxInfo&) const = default;
};
}  // namespace messages

// One request or answer between two nodes, or between a client and a node. The variant order
// is fixed: some console lines name an answer by its position.
struct NodeMessage {
  using Hello = messages::Hello;
  using PeerList = messages::PeerList;
  using GetPeers = messages::GetPeers;
  using NewTx = messages::NewTx;
  using NewConfTx = messages::NewConfTx;
  using TxAck = messages::TxAck;
  using GetMempool = messages::GetMempool;
  using MempoolSnapshot = messages::MempoolSnapshot;
  using NewBlock = messages::NewBlock;
  using NewBlockFull = messages::NewBlockFull;
  using GetStatus = messages::GetStatus;
  using Status = messages::Status;
  using GetChainTip = messages::GetChainTip;
  using ChainTip = messages::ChainTip;
  using GetBlocksSince = messages::GetBlocksSince;
  using Blocks = messages::Blocks;
  using Ping = messages::Ping;
  using Pong = messages::Pong;
  using GetChainSummary = messages::GetChainSummary;
  using ChainSummary = messages::ChainSummary;
  using GetTx = messages::GetTx;
  using TxInfo = messages::TxInfo;
  // The JSON form below lists its names in this same order and pairs them with the alternatives by
  // position, so an insertion or swap has to be made in both lists. Counting from 0, TxAck is 5,
  // ChainTip is 13 and TxInfo is 21. A default-built message holds the first alternative, Hello.
  std::variant<Hello, PeerList, GetPeers, NewTx, NewConfTx, TxAck, GetMempool, MempoolSnapshot, NewBlock,
               NewBlockFull, GetStatus, Status, GetChainTip, ChainTip, GetBlocksSince, Blocks, Ping, Pong,
               GetChainSummary, ChainSummary, GetTx, TxInfo>
      value;
  bool operator==(const NodeMessage&) const = default;
};

namespace messages {
namespace decl {
using M = NodeMessage;
using json::field;
}  // namespace decl

// These overloads live beside the structs because argument-dependent lookup through Tag searches
// the namespace of the tagged type, and the NodeMessage names are only aliases for types in
// messages. Of the fields here, node_id and reachable tolerate a missing or null value, giving an
// empty string and true; the other three have no such fallback.
constexpr auto json_record(json::Tag<NodeMessage::Hello>) {
  using namespace decl;
  return json::record("Hello", field("from_port", &M::Hello::from_port), field("version", &M::Hello::version),
                      field("height", &M::Hello::height), field("node_id", &M::Hello::node_id).defaulted().null_as_default(),
                      field("reachable", &M::Hello::reachable).default_to(true).null_as_default());
}
constexpr auto json_record(json::Tag<NodeMessage::PeerList>) {
  return json::record("PeerList", json::field("peers", &NodeMessage::PeerList::peers));
}
constexpr auto json_record(json::Tag<NodeMessage::NewTx>) {
  return json::record("NewTx", json::field("tx", &NodeMessage::NewTx::tx));
}
// ConfTx writes its own kind and tx keys, so the key tx appears at two depths:
// {"NewConfTx":{"tx":{"kind":"Transfer","tx":{...}}}}.
constexpr auto json_record(json::Tag<NodeMessage::NewConfTx>) {
  return json::record("NewConfTx", json::field("tx", &NodeMessage::NewConfTx::tx));
}
constexpr auto json_record(json::Tag<NodeMessage::TxAck>) {
  using namespace decl;
  return json::record("TxAck", field("tx_id", &M::TxAck::tx_id), field("accepted", &M::TxAck::accepted),
                      field("mempool", &M::TxAck::mempool));
}
constexpr auto json_record(json::Tag<NodeMessage::GetMempool>) {
  return json::record("GetMempool", json::field("limit", &NodeMessage::GetMempool::limit));
}
constexpr auto json_record(json::Tag<NodeMessage::MempoolSnapshot>) {
  return json::record("MempoolSnapshot", json::field("txs", &NodeMessage::MempoolSnapshot::txs));
}
constexpr auto json_record(json::Tag<NodeMessage::NewBlock>) {
  using namespace decl;
  return json::record("NewBlock", field("block_index", &M::NewBlock::block_index),
                      field("hash", &M::NewBlock::hash));
}
constexpr auto json_record(json::Tag<NodeMessage::NewBlockFull>) {
  return json::record("NewBlockFull", json::field("block", &NodeMessage::NewBlockFull::block));
}
constexpr auto json_record(json::Tag<NodeMessage::Status>) {
  using namespace decl;
  return json::record("Status", field("port", &M::Status::port), field("peers", &M::Status::peers),
                      field("mempool", &M::Status::mempool), field("blocks", &M::Status::blocks));
}
// An empty cumulative_work is left out, and a missing or null one reads back as empty, so unknown
// work survives a round trip. With last_index 5, last_hash "ab" and no work, the object is
// {"last_index":5,"last_hash":"ab"}.
constexpr auto json_record(json::Tag<NodeMessage::ChainTip>) {
  using namespace decl;
  return json::record("ChainTip", field("last_index", &M::ChainTip::last_index),
                      field("last_hash", &M::ChainTip::last_hash),
                      field("cumulative_work", &M::ChainTip::cumulative_work).defaulted().omit_empty().null_as_default());
}
constexpr auto json_record(json::Tag<NodeMessage::GetBlocksSince>) {
  using namespace decl;
  return json::record("GetBlocksSince", field("from_index", &M::GetBlocksSince::from_index),
                      field("limit", &M::GetBlocksSince::limit));
}
constexpr auto json_record(json::Tag<NodeMessage::Blocks>) {
  return json::record("Blocks", json::field("blocks", &NodeMessage::Blocks::blocks));
}
// The inner value uses the json_record of corvane::ChainSummary, so a field added to that record
// also changes this peer message.
constexpr auto json_record(json::Tag<NodeMessage::ChainSummary>) {
  return json::record("ChainSummary", json::field("summary", &NodeMessage::ChainSummary::summary));
}
constexpr auto json_record(json::Tag<NodeMessage::GetTx>) {
  return json::record("GetTx", json::field("tx_id", &NodeMessage::GetTx::tx_id));
}
// Without a lookup the key is still written, as {"TxInfo":{"info":null}}, so the answer keeps the
// same shape either way.
constexpr auto json_record(json::Tag<NodeMessage::TxInfo>) {
  return json::record("TxInfo", json::field("info", &NodeMessage::TxInfo::info).optional());
}
}  // namespace messages

// With external tagging the variant's name is the single key around its data, as in
// {"TxAck":{"tx_id":"ab","accepted":true,"mempool":3}}. A struct_variant needs a json_record for
// its type, while a unit_variant stands for an empty struct and has none. The names given here are
// what peers match on, so renaming one cuts off nodes that still use the old text.
constexpr auto json_enum(json::Tag<NodeMessage>) {
  using json::struct_variant;
  using json::unit_variant;
  return json::tagged_enum(
      "NodeMessage", &NodeMessage::value, json::external, struct_variant("Hello"), struct_variant("PeerList"),
      unit_variant("GetPeers"), struct_variant("NewTx"), struct_variant("NewConfTx"), struct_variant("TxAck"),
      struct_variant("GetMempool"), struct_variant("MempoolSnapshot"), struct_variant("NewBlock"),
      struct_variant("NewBlockFull"), unit_variant("GetStatus"), struct_variant("Status"),
      unit_variant("GetChainTip"), struct_variant("ChainTip"), struct_variant("GetBlocksSince"),
      struct_variant("Blocks"), unit_variant("Ping"), unit_variant("Pong"), unit_variant("GetChainSummary"),
      struct_variant("ChainSummary"), struct_variant("GetTx"), struct_variant("TxInfo"));
}
// The matching ZPHR_JSON_COMPILE(NodeMessage) is in messages.cpp, next to the reader that checks
// the message's opening before handing the whole body to from_json.
ZPHR_JSON_COMPILED_ONCE(NodeMessage);

// Appends the message's compact text (a frame body).
void write_node_message_json(const NodeMessage& message, std::string& out);
// Reads one frame body: one message, white space around it and nothing else.
Result<NodeMessage> read_node_message_json(std::string_view body);
// The message as diagnostic lines print a peer's unexpected answer.
std::string node_message_text(const NodeMessage& message);

}  // namespace corvane
