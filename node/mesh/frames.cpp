#include "node/mesh/frames.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "node/crypto/hex.hpp"

namespace corvane {

std::string frame_net_tag() { return mesh_network_id().substr(0, 16); }

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_hex(std::string& out, std::string_view bytes) {
  std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  char* p = out.data() + at;
  for (unsigned char b : bytes) {
    *p++ = HEX_DIGITS[b >> 4];
    *p++ = HEX_DIGITS[b & 15];
  }
}

}  // namespace

Result<std::vector<std::string>> split_json_into_frames(std::string_view json, const std::string& id) {
  if (json.empty()) return fail(std::string("serialisation impossible"));
  const std::size_t reserve = FRAME_RESERVE + id.size();
  const std::size_t chunk = reserve > FRAME_BUDGET ? 0 : (FRAME_BUDGET - reserve) / 2;
  if (chunk == 0) return fail(fmt::format("MTU {} trop petite", FRAME_BUDGET));
  const std::size_t n = json.size() / chunk + (json.size() % chunk ? 1 : 0);
  if (n > MAX_FRAGMENTS) return fail(fmt::format("message trop gros ({} octets, {} fragments)", json.size(), n));
  const std::string net = frame_net_tag();
  std::vector<std::string> frames;
  frames.reserve(n);
  Frame f;
  f.v = 1;
  f.net = net;
  f.id = id;
  f.n = static_cast<std::uint16_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view piece = json.substr(i * chunk, chunk);
    f.i = static_cast<std::uint16_t>(i);
    f.d.clear();
    f.d.reserve(2 * piece.size());
    append_hex(f.d, piece);
    std::string text;
    text.reserve(f.d.size() + reserve);
    write_frame_json(f, text);
    frames.push_back(std::move(text));
  }
  return frames;
}

Result<std::vector<std::string>> split_into_frames(const MeshPayload& payload) {
  std::string json;
  write_mesh_payload_json(payload, json);
  return split_json_into_frames(json, mesh_message_key(payload));
}

Result<MeshPayload> decode_mesh_payload(std::string_view bytes, std::string_view claimed_id) {
  auto payload = parse_mesh_payload(bytes);
  if (!payload) return fail(std::string("message illisible"));
  if (mesh_message_key(*payload) != claimed_id) return fail(std::string("identifiant de message falsifie"));
  return std::move(*payload);
}

void prune_pending_frames(ReassemblyTable& table, std::chrono::steady_clock::time_point now) {
  std::erase_if(table, [&](const auto& entry) {
    auto age = now > entry.second.created ? now - entry.second.created : std::chrono::steady_clock::duration{0};
    return std::chrono::duration_cast<std::chrono::seconds>(age) >= PENDING_EXPIRY;
  });
  while (table.size() >= MAX_PENDING_ITEMS) {
    auto oldest = std::min_element(table.begin(), table.end(),
                                   [](const auto& a, const auto& b) { return a.second.created < b.second.created; });
    table.erase(oldest);
  }
}

namespace {
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
}  // namespace

FrameOutcome decode_frame(ReassemblyTable& table, std::string_view text, std::chrono::steady_clock::time_point now) {
  auto frame = read_frame_json(text);
  if (!frame) return std::string("trame illisible");
  if (frame->v != 1) return fmt::format("version de trame {}", frame->v);
  if (frame->net != frame_net_tag()) return std::string("autre reseau");
  if (frame->n == 0 || frame->n > MAX_FRAGMENTS || frame->i >= frame->n || frame->id.size() > MAX_FRAME_ID)
    return std::string("en-tete de trame invalide");
  auto bytes = crypto::from_hex_any_case(frame->d);
  if (!bytes) return std::string("donnees non hex");
  if (frame->n == 1) {
    auto payload = decode_mesh_payload(as_text(*bytes), frame->id);
    if (!payload) return payload.error();
    return std::move(*payload);
  }
  auto it = table.find(frame->id);
  if (it == table.end()) {
    prune_pending_frames(table, now);
    PendingItem item;
    item.slots.resize(frame->n);
    item.created = now;
    it = table.emplace(frame->id, std::move(item)).first;
  }
  PendingItem& item = it->second;
  if (item.slots.size() != frame->n) return std::string("nombre de fragments incoherent");
  auto& slot = item.slots[frame->i];
  if (!slot) {
    item.total += bytes->size();
    if (item.total > MAX_REASSEMBLED) {
      table.erase(it);
      return std::string("message reassemble trop gros");
    }
    slot = std::move(*bytes);
    ++item.received;
  }
  if (item.received < item.slots.size()) return FramePending{};
  std::string joined;
  joined.reserve(item.total);
  for (const auto& s : item.slots) joined.append(s->begin(), s->end());
  std::string id = it->first;
  table.erase(it);
  auto payload = decode_mesh_payload(joined, id);
  if (!payload) return payload.error();
  return std::move(*payload);
}

}  // namespace corvane
