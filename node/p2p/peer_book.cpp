/*
 * Holds the table of known peer addresses, decides which may enter it, bans those that misbehave
 * and picks whom to dial. Addresses are normalised before they are stored, so two spellings of one
 * peer meet in the same record. A new address passes the host cap, the group cap and then the size
 * limit; seeds skip the two caps. Contact results feed the failure count, which drives both
 * eviction and the back-off before the next dial. Changes to records raise dirty, and
 * save_peer_book later writes them out.
 */
#include "node/p2p/peer_book.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "node/privacy/orderings.hpp"
#include "node/p2p/peer_addr.hpp"
#include "node/common/settings.hpp"
#include "node/common/store_file.hpp"
#include "node/common/unicode_text.hpp"
#include "platform/private_file.hpp"

namespace corvane {

std::uint64_t unix_now_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::filesystem::path peers_file_path() { return data_dir() / "peers.json"; }

namespace {

// Seeds are not evicted. Other records may go after three failures, or after one if the peer was
// never reached: failures 1 with last_seen 0 may go, failures 2 with an earlier contact stays.
bool evictable(const PeerRecord& r) {
  return r.source != "seed" && (r.failures >= 3 || (r.failures >= 1 && r.last_seen == 0));
}

std::uint32_t host_cap(const std::string& addr) { return is_lan_address(addr) ? 16 : 4; }

// Records matching one cap rule; the counts cover seeds too.
template <class Match>
std::size_t count_matching(const PeerBook& book, Match match) {
  std::size_t n = 0;
  for (const auto& [key, rec] : book.records) n += match(key) ? 1 : 0;
  return n;
}

// Makes space for one more match: with a cap of 4 and 4 matches, one record goes and 3 remain. The
// victim is the first evictable match in key order, not the oldest. On false, records erased by
// earlier passes stay erased.
template <class Match>
bool make_room(PeerBook& book, std::size_t cap, Match match) {
  while (count_matching(book, match) >= cap) {
    auto it = std::find_if(book.records.begin(), book.records.end(),
                           [&](const auto& kv) { return match(kv.first) && evictable(kv.second); });
    if (it == book.records.end()) return false;
    book.records.erase(it);
    book.dirty = true;
  }
  return true;
}

void saturating_add(std::uint32_t& v, std::uint32_t points) {
  v = (v > UINT32_MAX - points) ? UINT32_MAX : v + points;
}

PeerRecord* find_record(PeerBook& book, std::string_view addr) {
  auto norm = normalize_peer_addr(addr);
  if (!norm) return nullptr;
  auto it = book.records.find(*norm);
  return it == book.records.end() ? nullptr : &it->second;
}

}  // namespace

// Expects a normalised address, since its host and group are compared with those of stored keys.
// Evictions made for the host cap remain even if the group cap then refuses the address.
bool admit_with_caps(PeerBook& book, const std::string& addr) {
  std::string host = addr_host(addr);
  auto host_match = [&](const std::string& key) { return addr_host(key) == host; };
  if (!make_room(book, host_cap(addr), host_match)) return false;
  // Named copies, not a structured binding: clang 14 cannot capture bindings in a lambda.
  const auto group_and_cap = address_group(addr);
  const auto& group = group_and_cap.first;
  auto group_match = [&](const std::string& key) { return address_group(key).first == group; };
  return make_room(book, group_and_cap.second, group_match);
}

// Drops the first non-seed record, in key order, of the group with the most non-seed records: with
// groups of 3 and 5, the larger shrinks to 4. A book of seeds alone keeps its size.
void prune_peer_book(PeerBook& book) {
  std::map<std::string, std::size_t> counts;
  for (const auto& [key, rec] : book.records) {
    if (rec.source != "seed") ++counts[address_group(key).first];
  }
  if (counts.empty()) return;
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > best->second) best = it;  // map order settles ties on the smaller key
  }
  for (auto it = book.records.begin(); it != book.records.end(); ++it) {
    if (it->second.source != "seed" && address_group(it->first).first == best->first) {
      book.records.erase(it);
      book.dirty = true;
      return;
    }
  }
}

bool add_known_peer(PeerBook& book, std::string_view addr, std::string_view source) {
  auto norm = normalize_peer_addr(addr);
  if (!norm) return false;
  if (book.self_addrs.count(*norm) || book.records.count(*norm)) return false;
  if (source != "seed" && !admit_with_caps(book, *norm)) return false;
  // Pruning comes before the insertion: 1000 records become 999, then 1000 again.
  if (book.records.size() >= PEER_BOOK_MAX_RECORDS) prune_peer_book(book);
  PeerRecord rec;
  rec.addr = *norm;
  rec.source = std::string(source);
  rec.first_seen = unix_now_secs();
  book.records.emplace(*norm, std::move(rec));
  book.dirty = true;
  return true;
}

void note_peer_attempt(PeerBook& book, std::string_view addr) {
  if (auto* r = find_record(book, addr)) {
    r->last_attempt = unix_now_secs();
    book.dirty = true;
  }
}

void note_peer_failure(PeerBook& book, std::string_view addr) {
  if (auto* r = find_record(book, addr)) {
    if (r->failures != UINT32_MAX) ++r->failures;
    r->last_attempt = unix_now_secs();
    book.dirty = true;
  }
}

void note_peer_success(PeerBook& book, std::string_view addr, std::uint32_t height) {
  if (auto* r = find_record(book, addr)) {
    r->last_seen = r->last_attempt = unix_now_secs();
    r->failures = 0;
    if (height != 0) r->height = height;
    book.dirty = true;
  }
}

// A height is kept only for a peer with a recorded success, so one just added with last_seen 0 is
// skipped. An equal height leaves dirty alone and spares a rewrite of the file.
void set_record_height(PeerBook& book, std::string_view addr, std::uint32_t height) {
  if (auto* r = find_record(book, addr)) {
    if (height != 0 && r->last_seen != 0 && r->height != height) {
      r->height = height;
      book.dirty = true;
    }
  }
}

// Once in self_addrs, the address is refused by add_known_peer. The set is not part of the saved
// file, so it starts empty after a restart.
void mark_self_addr(PeerBook& book, std::string_view addr) {
  auto norm = normalize_peer_addr(addr);
  if (!norm) return;
  book.records.erase(*norm);
  book.self_addrs.insert(*norm);
  book.dirty = true;
}

bool is_self_addr(const PeerBook& book, std::string_view addr) {
  auto norm = normalize_peer_addr(addr);
  return norm && book.self_addrs.count(*norm) > 0;
}

// Returns true only when this call starts a ban. Points of 40, 40 and 20 reach BAN_POINTS on the
// third call; the score then drops to 0, so the next ban needs another 100.
bool penalize_ip(PeerBook& book, std::string_view ip_text, std::uint32_t points, std::string_view reason) {
  auto ip = parse_ip(ip_text);
  if (!ip) return false;
  if (ip_is_loopback(*ip)) return false;  // local tools and tests must never lock themselves out
  IpScore& s = book.ip_scores[ip->ip_text()];
  saturating_add(s.score, points);
  if (s.score < BAN_POINTS) return false;
  s.score = 0;
  s.banned_until = unix_now_secs() + BAN_SECS;
  // The 60 minutes are written out, so a new BAN_SECS must be matched here and in penalize_peer.
  std::printf("[p2p] IP %s bannie pour %d min (%.*s)\n", ip->ip_text().c_str(), 60, static_cast<int>(reason.size()),
              reason.data());
  std::fflush(stdout);
  return true;
}

bool penalize_peer(PeerBook& book, std::string_view addr, std::uint32_t points, std::string_view reason) {
  auto norm = normalize_peer_addr(addr);
  if (!norm) return false;
  if (!book.records.count(*norm) && !book.self_addrs.count(*norm)) {
    // An address the caps refuse still pays: its points go to the IP score instead. One that is
    // not an IP and port has no such score, and the call returns false.
    if (!admit_with_caps(book, *norm)) {
      if (auto sa = parse_socket_addr(*norm)) return penalize_ip(book, sa->ip_text(), points, reason);
      return false;
    }
    if (book.records.size() >= PEER_BOOK_MAX_RECORDS) prune_peer_book(book);
  }
  auto [it, created] = book.records.try_emplace(*norm);
  PeerRecord& r = it->second;
  if (created) {
    r.addr = *norm;
    r.source = "inbound";
    r.first_seen = unix_now_secs();
  }
  saturating_add(r.misbehavior, points);
  book.dirty = true;
  if (r.misbehavior < BAN_POINTS) return false;
  r.banned_until = unix_now_secs() + BAN_SECS;
  r.misbehavior = 0;
  std::printf("[p2p] pair %s banni pour %d min (%.*s)\n", norm->c_str(), 60, static_cast<int>(reason.size()),
              reason.data());
  std::fflush(stdout);
  return true;
}

bool is_ip_banned(const PeerBook& book, std::string_view ip_text) {
  auto ip = parse_ip(ip_text);
  if (!ip) return false;
  auto it = book.ip_scores.find(ip->ip_text());
  return it != book.ip_scores.end() && it->second.banned_until > unix_now_secs();
}

bool is_banned_addr(const PeerBook& book, std::string_view addr) {
  if (auto norm = normalize_peer_addr(addr)) {
    auto it = book.records.find(*norm);
    if (it != book.records.end() && it->second.banned_until > unix_now_secs()) return true;
  }
  if (auto sa = parse_socket_addr(trim_white_space(addr))) return is_ip_banned(book, sa->ip_text());
  return false;
}

std::uint64_t count_banned(const PeerBook& book) {
  auto now = unix_now_secs();
  std::uint64_t n = 0;
  for (const auto& [k, r] : book.records) n += r.banned_until > now ? 1 : 0;
  for (const auto& [k, s] : book.ip_scores) n += s.banned_until > now ? 1 : 0;
  return n;
}

std::vector<std::string> select_outbound_candidates(const PeerBook& book, const std::set<std::string>& exclude,
                                                    std::size_t n) {
  auto now = unix_now_secs();
  std::vector<const PeerRecord*> eligible;
  for (const auto& [key, r] : book.records) {
    if (now < r.banned_until || book.self_addrs.count(key) || exclude.count(key)) continue;
    // A peer never tried is ready. One without failures is ready too, unless last_attempt lies in
    // the future, as after the clock was set back.
    bool backed_off = true;
    if (r.last_attempt == 0 || (r.failures == 0 && now >= r.last_attempt)) {
      backed_off = false;
    } else if (r.failures > 0) {
      // The wait doubles with each failure up to an hour: 30 s after one, 60 after two, 1920 after
      // seven, and after eight 3840 is cut to 3600. Capping the count at 17 keeps the shift at 16
      // or less.
      std::uint64_t wait = std::min<std::uint64_t>(30ull << (std::min<std::uint32_t>(r.failures, 17) - 1), 3'600);
      std::uint64_t until = r.last_attempt > UINT64_MAX - wait ? UINT64_MAX : r.last_attempt + wait;
      backed_off = now < until;
    }
    if (backed_off) continue;
    if (auto sa = parse_socket_addr(key); sa && is_ip_banned(book, sa->ip_text())) continue;
    eligible.push_back(&r);
  }
  sort_peer_refs(eligible);
  std::vector<std::string> front, back;
  std::set<std::string> groups;
  // The first peer of each address group goes to the front, the rest to the back, both in sorted
  // order. A1, A2, B1 becomes A1, B1, A2, so a list cut to two spans two groups.
  for (const PeerRecord* r : eligible) {
    (groups.insert(address_group(r->addr).first).second ? front : back).push_back(r->addr);
  }
  front.insert(front.end(), back.begin(), back.end());
  if (front.size() > n) front.resize(n);
  return front;
}

std::vector<std::string> seed_peers() {
  auto settings = node_settings();
  if (!settings->seeds.empty()) return settings->seeds;
  if (!settings->bootstrap_peers.empty()) return settings->bootstrap_peers;
  return {"127.0.0.1:8001"};
}

PeerBook load_peer_book(const std::filesystem::path& path) {
  PeerBook book;
  book.path = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) return book;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return book;
  auto file = read_peer_file_json(ss.str());
  if (!file) {
    // Kept aside: the next save would otherwise overwrite the known peers for good.
    set_aside_corrupt_file(path, "peers.json", static_cast<std::int64_t>(unix_now_secs()), file.error());
    return book;
  }
  auto records = std::move(file->peers);
  // Seeds go in first because they skip the caps below but count towards them, so the other
  // records get only the places left.
  sort_peers_seed_first(records);
  for (auto& rec : records) {
    auto norm = normalize_peer_addr(rec.addr);
    if (!norm || book.records.count(*norm)) continue;
    if (rec.source != "seed") {
      std::string host = addr_host(*norm);
      auto group = address_group(*norm);
      // Unlike admit_with_caps, loading evicts nothing: a record over a cap is dropped, and dirty
      // makes the next save write the shorter list.
      bool full = book.records.size() >= PEER_BOOK_MAX_RECORDS ||
                  count_matching(book, [&](const std::string& k) { return addr_host(k) == host; }) >=
                      host_cap(*norm) ||
                  count_matching(book, [&](const std::string& k) { return address_group(k).first == group.first; }) >=
                      group.second;
      if (full) {
        book.dirty = true;
        continue;
      }
    }
    rec.addr = *norm;
    book.records.emplace(*norm, std::move(rec));
  }
  return book;
}

// The dirty flag is cleared only after a successful write, so a failed save is tried again on the
// next call.
void save_peer_book(PeerBook& book) {
  if (!book.dirty) return;
  PeerFile file;
  file.version = 1;
  file.updated = unix_now_secs();
  file.peers.reserve(book.records.size());
  for (const auto& [k, r] : book.records) file.peers.push_back(r);
  std::string text;
  write_peer_file_json(file, text);
  std::error_code ec;
  if (book.path.has_parent_path()) (void)platform::create_folders(book.path.parent_path(), platform::FileAccess::standard);
  Result<void> written = ec ? Result<void>(fail(ec.message())) : store_file(book.path, text, StoreWrite::sibling_tmp);
  if (!written) {
    std::fprintf(stderr, "[p2p] impossible d'ecrire %s : %s\n", book.path.string().c_str(), written.error().c_str());
    return;
  }
  book.dirty = false;
}

}  // namespace corvane
