#include "node/mesh/frames.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "node/chain/difficulty.hpp"
#include "node/crypto/hash.hpp"
#include "node/json/writer.hpp"
#include "node/privacy/txid.hpp"

namespace corvane {

std::string frame_net_tag() { return mesh_network_id().substr(0, 16); }

namespace {

// The two lowercase digits of every byte value, so each byte is written with one copy.
constexpr std::array<char, 512> HEX_PAIRS = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 512> t{};
  for (int b = 0; b < 256; ++b) {
    t[2 * b] = digits[b >> 4];
    t[2 * b + 1] = digits[b & 15];
  }
  return t;
}();

void append_hex(std::string& out, std::string_view bytes) {
  std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  char* p = out.data() + at;
  for (unsigned char b : bytes) {
    std::memcpy(p, &HEX_PAIRS[2 * b], 2);
    p += 2;
  }
}

// Digit values of both cases; 16 marks any other character.
constexpr std::array<std::uint8_t, 256> HEX_VALUES = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(16);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<std::uint8_t>(10 + c);
    t['A' + c] = static_cast<std::uint8_t>(10 + c);
  }
  return t;
}();

// The frame as this node writes it, read without copying its hex: `d` stays a view into the text.
struct FrameView {
  std::uint8_t v = 0;
  std::string_view net, id;
  std::uint16_t i = 0, n = 0;
  std::string_view d;
};

bool take(std::string_view& s, std::string_view literal) {
  if (!s.starts_with(literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

// A decimal without leading zeros up to `max`, as the JSON reader takes it.
bool take_uint(std::string_view& s, unsigned max, unsigned& out) {
  std::size_t k = 0;
  unsigned v = 0;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9') {
    v = v * 10 + static_cast<unsigned>(s[k] - '0');
    if (v > max || k > 5) return false;
    ++k;
  }
  if (k == 0 || (k > 1 && s[0] == '0')) return false;
  s.remove_prefix(k);
  out = v;
  return true;
}

// Printable ASCII without quote or backslash: the text the JSON reader would give is the bytes.
bool take_plain_string(std::string_view& s, std::string_view& out) {
  std::size_t k = 0;
  while (k < s.size() && s[k] != '"') {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
    ++k;
  }
  if (k == s.size()) return false;
  out = s.substr(0, k);
  s.remove_prefix(k + 1);
  return true;
}

// The compact form with its keys in order and plain texts; `d` runs to the next quote and is
// decoded by the caller. Anything else (white space inside, other key order, escapes, a digit
// that is not hex, a fault) goes through the full JSON reader, so the two paths accept and refuse
// the same texts.
std::optional<FrameView> scan_written_frame(std::string_view s) {
  FrameView f;
  unsigned v = 0, i = 0, n = 0;
  if (!take(s, "{\"v\":") || !take_uint(s, 255, v) || !take(s, ",\"net\":\"") || !take_plain_string(s, f.net) ||
      !take(s, ",\"id\":\"") || !take_plain_string(s, f.id) || !take(s, ",\"i\":") || !take_uint(s, 65535, i) ||
      !take(s, ",\"n\":") || !take_uint(s, 65535, n) || !take(s, ",\"d\":\""))
    return std::nullopt;
  const std::size_t k = s.find('"');
  if (k == std::string_view::npos) return std::nullopt;
  f.d = s.substr(0, k);
  s.remove_prefix(k);
  if (!take(s, "\"}")) return std::nullopt;
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return std::nullopt;
  f.v = static_cast<std::uint8_t>(v);
  f.i = static_cast<std::uint16_t>(i);
  f.n = static_cast<std::uint16_t>(n);
  return f;
}

// Hex digits of either case into `out`; false on an odd length or another character.
bool decode_hex_into(std::string_view hex, std::vector<std::uint8_t>& out) {
  if (hex.size() % 2 != 0) return false;
  out.resize(hex.size() / 2);
  const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
  std::uint8_t* o = out.data();
  unsigned bad = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    const unsigned hi = HEX_VALUES[in[2 * k]], lo = HEX_VALUES[in[2 * k + 1]];
    bad |= hi | lo;
    o[k] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return bad < 16;
}

}  // namespace

Result<std::vector<std::string>> split_json_into_frames(std::string_view json, const std::string& id) {
  if (json.empty()) return fail(std::string("serialisation impossible"));
  const std::size_t reserve = FRAME_RESERVE + id.size();
  const std::size_t chunk = reserve > FRAME_BUDGET ? 0 : (FRAME_BUDGET - reserve) / 2;
  if (chunk == 0) return fail(fmt::format("MTU {} trop petite", FRAME_BUDGET));
  const std::size_t n = json.size() / chunk + (json.size() % chunk ? 1 : 0);
  if (n > MAX_FRAGMENTS) return fail(fmt::format("message trop gros ({} octets, {} fragments)", json.size(), n));
  // Everything before the index is the same in every frame; each frame's hex goes straight into
  // its text, reserved once.
  std::string head = "{\"v\":1,\"net\":";
  json::append_string(head, frame_net_tag());
  head += ",\"id\":";
  json::append_string(head, id);
  head += ",\"i\":";
  std::vector<std::string> frames;
  frames.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view piece = json.substr(i * chunk, chunk);
    std::string text;
    text.reserve(head.size() + 2 * piece.size() + 24);
    text += head;
    json::append_u64(text, i);
    text += ",\"n\":";
    json::append_u64(text, n);
    text += ",\"d\":\"";
    append_hex(text, piece);
    text += "\"}";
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

void drop_expired_frames(ReassemblyTable& table, std::chrono::steady_clock::time_point now) {
  std::erase_if(table, [&](const auto& entry) {
    auto age = now > entry.second.created ? now - entry.second.created : std::chrono::steady_clock::duration{0};
    return std::chrono::duration_cast<std::chrono::seconds>(age) >= PENDING_EXPIRY;
  });
}

void prune_pending_frames(ReassemblyTable& table, std::chrono::steady_clock::time_point now) {
  drop_expired_frames(table, now);
  while (table.size() >= MAX_PENDING_ITEMS) {
    auto oldest = std::min_element(table.begin(), table.end(),
                                   [](const auto& a, const auto& b) { return a.second.created < b.second.created; });
    table.erase(oldest);
  }
}

std::string frame_digest(std::string_view text) {
  const auto d = crypto::sha256(crypto::as_bytes(text));
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

bool recent_frame(const RecentFrames& recent, const std::string& digest, std::chrono::steady_clock::time_point now) {
  auto it = recent.at.find(digest);
  return it != recent.at.end() && now - it->second < PENDING_EXPIRY;
}

void remember_frame(RecentFrames& recent, const std::string& digest, std::chrono::steady_clock::time_point now) {
  while (!recent.order.empty() &&
         (recent.order.size() >= SEEN_CAPACITY || now - recent.order.front().second >= PENDING_EXPIRY)) {
    auto it = recent.at.find(recent.order.front().first);
    if (it != recent.at.end() && it->second == recent.order.front().second) recent.at.erase(it);
    recent.order.pop_front();
  }
  recent.at[digest] = now;
  recent.order.emplace_back(digest, now);
}

std::string pending_key(std::string_view id, std::size_t count) {
  std::string key(id);
  key += '#';
  key += std::to_string(count);
  return key;
}

Result<MeshPayload> decode_joined_payload(std::string_view bytes, std::string_view claimed_id) {
  auto payload = decode_mesh_payload(bytes, claimed_id);
  if (!payload) return payload;
  if (const auto* b = std::get_if<MinedBlock>(&payload->value)) {
    const bool bound =
        block_hash(*b) == b->hash &&
        (b->merkle_root.empty() ? b->transactions.empty() && b->conf_txs.empty() && !b->coinbase_output
                                : block_merkle_root(b->transactions, b->conf_txs, b->coinbase_output) == b->merkle_root);
    if (!bound) return fail(std::string("identifiant de message falsifie"));
  }
  return payload;
}

namespace {

// Every entry of `id`, whatever piece count it claims.
void erase_entries_of(ReassemblyTable& table, std::string_view id) {
  std::string prefix(id);
  prefix += '#';
  for (auto it = table.lower_bound(prefix); it != table.end() && it->first.starts_with(prefix);) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    const bool count = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    it = count ? table.erase(it) : std::next(it);
  }
}

// The joins that take copy `fixed` of index `at` (the copy that just came; earlier joins never held
// it), the other indices counting through their copies, until one is the item its id names or the
// entry's tries run out. Pending when no join was left to try.
FrameOutcome try_joins(PendingItem& item, std::string_view id, std::size_t at, std::size_t fixed) {
  const std::size_t n = item.slots.size();
  std::vector<std::size_t> pick(n, 0);
  pick[at] = fixed;
  std::optional<std::string> last_error;
  while (item.tries < MAX_JOIN_TRIES) {
    ++item.tries;
    std::size_t size = 0;
    for (std::size_t k = 0; k < n; ++k) size += item.slots[k][pick[k]].size();
    if (size > MAX_REASSEMBLED) {
      last_error = "message reassemble trop gros";
    } else {
      std::string joined;
      joined.reserve(size);
      for (std::size_t k = 0; k < n; ++k) joined.append(item.slots[k][pick[k]].begin(), item.slots[k][pick[k]].end());
      auto payload = decode_joined_payload(joined, id);
      if (payload) return std::move(*payload);
      last_error = payload.error();
    }
    std::size_t k = 0;
    for (; k < n; ++k) {
      if (k == at) continue;
      if (++pick[k] < item.slots[k].size()) break;
      pick[k] = 0;
    }
    if (k == n) break;
  }
  if (last_error) return *last_error;
  return FramePending{};
}

}  // namespace

FrameOutcome decode_frame(ReassemblyTable& table, std::string_view text, std::chrono::steady_clock::time_point now) {
  // Frames as nodes write them are read in place, their hex decoded straight from the text; any
  // other form, and any `d` that is not plain hex, through the JSON reader.
  std::vector<std::uint8_t> bytes;
  std::optional<FrameView> frame = scan_written_frame(text);
  if (frame && !decode_hex_into(frame->d, bytes)) frame.reset();
  const bool decoded = frame.has_value();
  Frame read;
  if (!frame) {
    auto parsed = read_frame_json(text);
    if (!parsed) return std::string("trame illisible");
    read = std::move(*parsed);
    frame = FrameView{read.v, read.net, read.id, read.i, read.n, read.d};
  }
  if (frame->v != 1) return fmt::format("version de trame {}", frame->v);
  if (frame->net != frame_net_tag()) return std::string("autre reseau");
  if (frame->n == 0 || frame->n > MAX_FRAGMENTS || frame->i >= frame->n || frame->id.size() > MAX_FRAME_ID)
    return std::string("en-tete de trame invalide");
  if (!decoded && !decode_hex_into(frame->d, bytes)) return std::string("donnees non hex");
  if (frame->n == 1) {
    auto payload =
        decode_mesh_payload(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), frame->id);
    if (!payload) return payload.error();
    return std::move(*payload);
  }
  // A set that claims another piece count is another entry: a forged count never turns the honest
  // pieces away.
  const std::string key = pending_key(frame->id, frame->n);
  auto it = table.find(key);
  if (it == table.end()) {
    prune_pending_frames(table, now);
    PendingItem item;
    item.slots.resize(frame->n);
    item.created = now;
    it = table.emplace(key, std::move(item)).first;
  }
  PendingItem& item = it->second;
  auto& copies = item.slots[frame->i];
  if (std::find(copies.begin(), copies.end(), bytes) != copies.end()) return FramePending{};
  if (copies.empty()) {
    item.total += bytes.size();
    if (item.total > MAX_REASSEMBLED) {
      table.erase(it);
      return std::string("message reassemble trop gros");
    }
    ++item.received;
  } else if (copies.size() >= MAX_ALTERNATES || item.held + bytes.size() > 2 * MAX_REASSEMBLED) {
    return FramePending{};
  }
  // A differing copy is kept beside the first: either may be the honest one.
  item.held += bytes.size();
  copies.push_back(std::move(bytes));
  if (item.received < item.slots.size()) return FramePending{};
  const std::string id(frame->id);
  FrameOutcome outcome = try_joins(item, id, frame->i, copies.size() - 1);
  if (std::holds_alternative<MeshPayload>(outcome)) erase_entries_of(table, id);
  return outcome;
}

}  // namespace corvane
