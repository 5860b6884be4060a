/*
 * Derives string keys from mesh items and uses them to suppress repeats. mesh_message_key picks a
 * key by the payload's type, and seen_insert records it in a bounded cache whose deque and set
 * must hold the same keys. The other functions sort payloads by kind, read them from JSON and
 * settle the network identifier from the settings.
 */
#include "node/mesh/mesh_keys.hpp"

#include <cstdint>

#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/privacy/txid.hpp"

namespace corvane {

std::string mesh_network_id_from(const std::optional<std::string>& genesis) {
  if (genesis) {
    std::string id(trim_white_space(*genesis));
    // A wrong length or character only clears the flag. The loop lower-cases in place, so capitals
    // lead to the same identifier.
    bool ok = id.size() == 64;
    for (char& c : id) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) ok = false;
    }
    if (ok) return id;
  }
  return std::string(GENESIS_HASH);
}

std::string mesh_network_id() { return mesh_network_id_from(node_settings()->genesis); }

namespace {

void put_le(crypto::Sha256& h, std::uint64_t v, int bytes) {
  std::uint8_t b[8];
  // Least significant byte first whatever the host's byte order: height 258 in 4 bytes gives 02 01
  // 00 00. `bytes` must not exceed 8, the size of the buffer.
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(crypto::ByteView(b, static_cast<std::size_t>(bytes)));
}

std::string tip_key(const TipBeacon& t) {
  crypto::Sha256 h;
  h.update(crypto::as_bytes(t.net));
  put_le(h, t.height, 4);
  h.update(crypto::as_bytes(t.hash));
  for (const auto& a : t.addrs) h.update(crypto::as_bytes(a));
  h.update(crypto::as_bytes(t.node_id));
  put_le(h, t.ts, 8);
  auto digest = h.finish();
  return "tip:" + crypto::to_hex(digest).substr(0, 32);
}

}  // namespace

std::string mesh_message_key(const MeshPayload& payload) {
  struct Key {
    std::string operator()(const MempoolTx& tx) const { return "tx:" + tx.tx_id; }
    std::string operator()(const MinedBlock& b) const { return "blk:" + b.hash; }
    std::string operator()(const ConfTx& c) const { return "ctx:" + conf_txid(c); }
    std::string operator()(const TipBeacon& t) const { return tip_key(t); }
  };
  return std::visit(Key{}, payload.value);
}

std::string_view key_prefix(std::string_view key) { return first_bytes(key, 20); }

std::string_view kind_label(const MeshPayload& payload) {
  static constexpr std::string_view labels[] = {"tx", "tip", "block", "ctx"};
  // Indexed by the variant's alternative, so the labels must keep the order of the payload's
  // types.
  return labels[payload.value.index()];
}

bool is_block(const MeshPayload& payload) { return std::holds_alternative<MinedBlock>(payload.value); }
bool is_urgent(const MeshPayload& payload) {
  return is_block(payload) || std::holds_alternative<TipBeacon>(payload.value);
}

std::optional<MeshPayload> parse_mesh_payload(std::string_view bytes) {
  auto parsed = read_mesh_payload_json(bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool seen_insert(SeenCache& cache, const std::string& key) {
  if (cache.keys.count(key)) return false;
  // At 8,192 keys the oldest leaves both containers before the new one enters. A repeated key
  // returned earlier and does not renew its age.
  if (cache.order.size() >= SEEN_CAPACITY) {
    cache.keys.erase(cache.order.front());
    cache.order.pop_front();
  }
  cache.keys.insert(key);
  cache.order.push_back(key);
  return true;
}

}  // namespace corvane
