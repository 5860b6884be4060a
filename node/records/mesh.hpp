// Mesh records carried inside Nostr events: one item (MeshPayload, its kind under "t" and the
// item under "d"), one fragment of an item's compact text (Frame), and the tip beacon by which
// a node announces its chain tip and addresses. All are compact.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "node/records/block.hpp"
#include "node/json/record.hpp"
#include "node/records/mempool_tx.hpp"
#include "node/records/conf_tx.hpp"

namespace corvane {

struct Frame {
  std::uint8_t v = 1;   // format version
  std::string net;      // first 16 characters of the mesh network identifier
  std::string id;       // the item's message key
  std::uint16_t i = 0;  // piece index from 0
  std::uint16_t n = 1;  // number of pieces
  std::string d;        // the piece's bytes as lowercase hex; may cut through a character
  bool operator==(const Frame&) const = default;
};

constexpr auto json_record(json::Tag<Frame>) {
  using json::field;
  return json::record("Frame", field("v", &Frame::v), field("net", &Frame::net), field("id", &Frame::id),
                      field("i", &Frame::i), field("n", &Frame::n), field("d", &Frame::d));
}
ZPHR_JSON_COMPILED_ONCE(Frame);

struct TipBeacon {
  std::string net;  // the whole network identifier, 64 hex digits
  std::uint32_t height = 0;
  std::string hash;                // "0" when the chain holds no block
  std::vector<std::string> addrs;  // address:port
  std::string node_id;
  std::uint64_t ts = 0;  // Unix seconds
  bool operator==(const TipBeacon&) const = default;
};

constexpr auto json_record(json::Tag<TipBeacon>) {
  using json::field;
  return json::record("TipBeacon", field("net", &TipBeacon::net), field("height", &TipBeacon::height),
                      field("hash", &TipBeacon::hash), field("addrs", &TipBeacon::addrs).defaulted(),
                      field("node_id", &TipBeacon::node_id).defaulted(),
                      field("ts", &TipBeacon::ts).defaulted());
}
ZPHR_JSON_COMPILED_ONCE(TipBeacon);

// A confidential item keeps its own envelope inside "d", so it is tagged twice.
struct MeshPayload {
  std::variant<MempoolTx, TipBeacon, MinedBlock, ConfTx> value;
  bool operator==(const MeshPayload&) const = default;
};

constexpr auto json_enum(json::Tag<MeshPayload>) {
  using json::newtype_variant;
  return json::tagged_enum("MeshPayload", &MeshPayload::value, json::adjacent("t", "d"),
                           newtype_variant("Tx"), newtype_variant("Tip"), newtype_variant("Block"),
                           newtype_variant("Conf"));
}
ZPHR_JSON_COMPILED_ONCE(MeshPayload);

void write_mesh_payload_json(const MeshPayload& payload, std::string& out);
Result<MeshPayload> read_mesh_payload_json(std::string_view bytes);
void write_frame_json(const Frame& frame, std::string& out);
Result<Frame> read_frame_json(std::string_view content);

}  // namespace corvane
