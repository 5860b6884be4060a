// The peer book: one record per known peer address (origin, contact history, misbehaviour, ban),
// the node's own addresses and per-IP misbehaviour scores. It admits addresses under per-host and
// per-group caps, bans misbehaving peers, chooses whom to dial, and is saved as peers.json.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "node/records/network.hpp"

namespace corvane {

inline constexpr std::size_t PEER_BOOK_MAX_RECORDS = 1'000;
inline constexpr std::uint32_t BAN_POINTS = 100;
inline constexpr std::uint64_t BAN_SECS = 3'600;

struct IpScore {
  std::uint32_t score = 0;
  std::uint64_t banned_until = 0;
};

struct PeerBook {
  std::filesystem::path path;
  std::map<std::string, PeerRecord> records;  // keyed by normalised address
  std::set<std::string> self_addrs;
  std::map<std::string, IpScore> ip_scores;  // keyed by IP text; memory only
  bool dirty = false;
};

// The book as the node shares it: every operation below runs with `mutex` held by the caller.
struct SharedPeerBook {
  std::mutex mutex;
  PeerBook book;
};

// Unix seconds; 0 before 1970.
std::uint64_t unix_now_secs();

std::filesystem::path peers_file_path();
PeerBook load_peer_book(const std::filesystem::path& path);
void save_peer_book(PeerBook& book);
std::vector<std::string> seed_peers();

bool add_known_peer(PeerBook& book, std::string_view addr, std::string_view source);
bool admit_with_caps(PeerBook& book, const std::string& normalised);
void prune_peer_book(PeerBook& book);
void note_peer_attempt(PeerBook& book, std::string_view addr);
void note_peer_failure(PeerBook& book, std::string_view addr);
void note_peer_success(PeerBook& book, std::string_view addr, std::uint32_t height);
void set_record_height(PeerBook& book, std::string_view addr, std::uint32_t height);
void mark_self_addr(PeerBook& book, std::string_view addr);
bool is_self_addr(const PeerBook& book, std::string_view addr);
bool penalize_peer(PeerBook& book, std::string_view addr, std::uint32_t points, std::string_view reason);
bool penalize_ip(PeerBook& book, std::string_view ip, std::uint32_t points, std::string_view reason);
bool is_ip_banned(const PeerBook& book, std::string_view ip);
bool is_banned_addr(const PeerBook& book, std::string_view addr);
std::uint64_t count_banned(const PeerBook& book);
std::vector<std::string> select_outbound_candidates(const PeerBook& book, const std::set<std::string>& exclude,
                                                    std::size_t n);

}  // namespace corvane
