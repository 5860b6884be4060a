/*
 * Exercises the book of known peers: how addresses get in under the caps, how failures, penalties
 * and bans change a record, which addresses are offered for dialling, and how the book goes to
 * disk and back. Records are keyed by the normalised address, and the tests set fields such as
 * failures or last_seen directly to reach a state without waiting. Changes mark the book dirty,
 * and saving depends on that flag. The file tests each work in a random temporary directory, and
 * the last test reads the seed list from the process environment.
 */
#include "node/p2p/peer_book.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "node/p2p/peer_addr.hpp"
#include "platform/random.hpp"

namespace corvane {
namespace {

// Looks up by the normalised spelling, as the book does. at() throws for a missing record, where
// operator[] would quietly add a blank one and hide the error. The address must be one that
// normalises, since the optional is dereferenced unchecked.
PeerRecord& rec(PeerBook& b, const std::string& addr) { return b.records.at(*normalize_peer_addr(addr)); }

TEST(PeerBook, HostCapEvictsOnlyFailingRecords) {
  PeerBook b;
  // Four ports on one IP fill the cap for that host; the fifth below finds no failing record to
  // replace and is refused.
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(add_known_peer(b, "203.0.113.7:" + std::to_string(8000 + i), "pex"));
  EXPECT_FALSE(add_known_peer(b, "203.0.113.7:8005", "pex"));
  rec(b, "203.0.113.7:8002").failures = 1;  // failed and never seen: evictable
  // Cleared so that the check further down proves that the replacement itself marks the book as
  // changed.
  b.dirty = false;
  EXPECT_TRUE(add_known_peer(b, "203.0.113.7:8005", "pex"));
  EXPECT_FALSE(b.records.count("203.0.113.7:8002"));
  EXPECT_EQ(b.records.size(), 4u);
  EXPECT_TRUE(b.dirty);
  // A seed passes the caps but still counts against later addresses.
  EXPECT_TRUE(add_known_peer(b, "203.0.113.7:9000", "seed"));
  // The seed brought the host to five records. Dropping this one leaves four, which is still the
  // cap.
  rec(b, "203.0.113.7:8003").failures = 3;
  EXPECT_FALSE(add_known_peer(b, "203.0.113.7:9001", "pex"));  // one eviction leaves the host still full
  rec(b, "203.0.113.7:8004").failures = 3;
  EXPECT_TRUE(add_known_peer(b, "203.0.113.7:9001", "pex"));
  // Five records less 8003 and 8004 make three, and the new 9001 makes four.
  EXPECT_EQ(b.records.size(), 4u);
  // Self and known addresses are skipped.
  mark_self_addr(b, "198.51.100.1:8001");
  EXPECT_FALSE(add_known_peer(b, "198.51.100.1:8001", "pex"));
  EXPECT_FALSE(add_known_peer(b, "203.0.113.7:9000", "pex"));
  // Hearing a known address again from another source does not overwrite where it first came from.
  EXPECT_EQ(rec(b, "203.0.113.7:9000").source, "seed");
}

TEST(PeerBook, PruneAtLimitTakesFromLargestGroup) {
  PeerBook b;
  // 1,000 records: 31 groups of 32 hosts each plus 8 names, all admitted by the caps.
  for (int g = 0; g < 31; ++g) {
    for (int h = 0; h < 32; ++h) {
      // Each address is a host of its own, so only the group cap of 32 is in play here.
      ASSERT_TRUE(add_known_peer(b, "20." + std::to_string(g) + ".0." + std::to_string(h) + ":1", "pex"));
    }
  }
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(add_known_peer(b, "n" + std::to_string(i) + ".example:1", "pex"));
  ASSERT_EQ(b.records.size(), 1000u);
  // This record belongs to a new group, and making room for it costs another group one entry, so
  // the total stays at 1,000.
  ASSERT_TRUE(add_known_peer(b, "198.51.100.1:1", "pex"));
  EXPECT_EQ(b.records.size(), 1000u);
  // Groups of 32 tie; the smallest key is v4:20.0.
  std::size_t left = 0;
  for (const auto& [k, r] : b.records) left += address_group(k).first == "v4:20.0";
  EXPECT_EQ(left, 31u);
}

TEST(PeerBook, PointsBanAtOneHundred) {
  PeerBook b;
  ASSERT_TRUE(add_known_peer(b, "203.0.113.9:8001", "pex"));
  EXPECT_FALSE(penalize_peer(b, "203.0.113.9:8001", 99, "test"));
  EXPECT_EQ(rec(b, "203.0.113.9:8001").misbehavior, 99u);
  EXPECT_FALSE(is_banned_addr(b, "203.0.113.9:8001"));
  // Taken before the call, so that the end of the ban can be bounded on both sides without a fake
  // clock.
  auto before = unix_now_secs();
  ::testing::internal::CaptureStdout();
  // 99 + 1 reaches the threshold of 100. The ban then sets the points back to 0, so the peer
  // starts afresh once the 3,600 seconds are over.
  EXPECT_TRUE(penalize_peer(b, "203.0.113.9:8001", 1, "liste de pairs abusive"));
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[p2p] pair 203.0.113.9:8001 banni pour 60 min (liste de pairs abusive)\n");
  const auto& r = rec(b, "203.0.113.9:8001");
  EXPECT_EQ(r.misbehavior, 0u);
  EXPECT_GE(r.banned_until, before + 3600);
  EXPECT_LE(r.banned_until, unix_now_secs() + 3600);
  EXPECT_TRUE(is_banned_addr(b, "203.0.113.9:8001"));
  EXPECT_EQ(count_banned(b), 1u);
  // A penalty creates a record for an unknown address.
  EXPECT_FALSE(penalize_peer(b, "198.51.100.3:7", 5, "test"));
  EXPECT_EQ(rec(b, "198.51.100.3:7").source, "inbound");
  // IP scores: loopback is exempt, others ban at 100.
  EXPECT_FALSE(penalize_ip(b, "127.0.0.1", 500, "test"));
  EXPECT_FALSE(penalize_ip(b, "::1", 500, "test"));
  // An exempt address leaves no score entry at all, not merely one below the threshold.
  EXPECT_TRUE(b.ip_scores.empty());
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(penalize_ip(b, "198.51.100.7", 100, "test"));
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[p2p] IP 198.51.100.7 bannie pour 60 min (test)\n");
  EXPECT_TRUE(is_ip_banned(b, "198.51.100.7"));
  // A ban on an IP covers its peer addresses whatever the port, even one that has no record.
  EXPECT_TRUE(is_banned_addr(b, "198.51.100.7:1234"));
}

TEST(PeerBook, CandidatesFollowBackoffAndGroupDiversity) {
  PeerBook b;
  auto now = unix_now_secs();
  // Two groups of two hosts each: v4:203.0 and v4:198.51.
  for (auto a : {"203.0.1.1:1", "203.0.1.2:1", "198.51.0.1:1", "198.51.0.9:1"}) add_known_peer(b, a, "pex");
  rec(b, "203.0.1.1:1").last_seen = now - 10;  // A1
  rec(b, "203.0.1.2:1").last_seen = now - 20;  // A2
  rec(b, "198.51.0.1:1").last_seen = now - 30;  // B1
  auto& failing = rec(b, "198.51.0.9:1");
  failing.failures = 3;
  failing.last_attempt = now - 100;  // back-off 120 s not over
  // The groups take turns, the most recently seen first within each: A1 (10 s ago), then B1 (30 s)
  // from the other group, and only then A2 (20 s), although A2 is fresher than B1.
  EXPECT_EQ(select_outbound_candidates(b, {}, 10),
            (std::vector<std::string>{"203.0.1.1:1", "198.51.0.1:1", "203.0.1.2:1"}));
  // Exactly 120 seconds is enough: the end of the back-off is inclusive.
  failing.last_attempt = now - 120;
  EXPECT_EQ(select_outbound_candidates(b, {}, 10).size(), 4u);
  // An excluded address does not use up its group's turn, so the single place goes to A2, seen 20
  // s ago, ahead of B1.
  EXPECT_EQ(select_outbound_candidates(b, {"203.0.1.1:1"}, 1), (std::vector<std::string>{"203.0.1.2:1"}));
  penalize_ip(b, "198.51.0.1", 100, "test");
  mark_self_addr(b, "203.0.1.2:1");
  // B1 is out because its IP is banned and A2 because it is the node itself. The failing record
  // comes back into the list now that its back-off is over.
  EXPECT_EQ(select_outbound_candidates(b, {}, 10), (std::vector<std::string>{"203.0.1.1:1", "198.51.0.9:1"}));
}

class PeerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zphr-peers-" + std::to_string(platform::random_u64()));
    // Neither directory exists after SetUp. A test that saves without calling write() therefore
    // also proves that saving creates the missing parents.
    path_ = dir_ / "sub" / "peers.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& text) {
    std::filesystem::create_directories(path_.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // test loads it.
    std::ofstream(path_) << text;
  }
  std::filesystem::path dir_, path_;
};

TEST_F(PeerFileTest, RoundTripsAndSavesOnlyWhenChanged) {
  PeerBook b = load_peer_book(path_);
  EXPECT_TRUE(b.records.empty());
  save_peer_book(b);
  // An unchanged book is not written, so a first start without peers leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(path_));
  add_known_peer(b, "seed.example:8001", "seed");
  add_known_peer(b, "203.0.113.7:8001", "pex");
  note_peer_success(b, "203.0.113.7:8001", 42);
  penalize_peer(b, "203.0.113.7:8001", 7, "test");
  mark_self_addr(b, "127.0.0.1:8001");
  save_peer_book(b);
  EXPECT_FALSE(b.dirty);
  EXPECT_FALSE(std::filesystem::exists(path_.string() + ".tmp"));
  PeerBook again = load_peer_book(path_);
  EXPECT_EQ(again.records, b.records);
  // Own addresses are not stored in the file; the node has to learn them again after a restart.
  EXPECT_TRUE(again.self_addrs.empty());
  EXPECT_FALSE(again.dirty);
}

TEST_F(PeerFileTest, LoadingDropsDuplicatesAndIncompleteFiles) {
  write(R"({"version":1,"updated":5,"peers":[{"addr":"Example.com:8001","last_seen":3},)"
        R"({"addr":"example.com:8001","last_seen":9},{"addr":"not an address"}]})");
  PeerBook b = load_peer_book(path_);
  ASSERT_EQ(b.records.size(), 1u);
  // Both spellings normalise to one key. The surviving record carries last_seen 9, from the entry
  // that is both later in the file and more recent.
  EXPECT_EQ(b.records.begin()->second.addr, "example.com:8001");
  EXPECT_EQ(b.records.begin()->second.last_seen, 9u);
  // Valid JSON with a valid peer, but without "updated": the file as a whole counts as empty.
  write(R"({"version":1,"peers":[{"addr":"example.com:8001"}]})");
  EXPECT_TRUE(load_peer_book(path_).records.empty());
}

// A peers.json that does not parse is kept aside, so the next save cannot lose the known peers.
TEST_F(PeerFileTest, UnparsableFileIsKeptAside) {
  // The closing "]}" is missing, so the text breaks off after a complete peer entry.
  const std::string damaged = R"({"version":1,"updated":5,"peers":[{"addr":"203.0.113.7:8001"})";
  write(damaged);
  const auto before = unix_now_secs();
  ::testing::internal::CaptureStderr();
  PeerBook b = load_peer_book(path_);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(b.records.empty());
  EXPECT_FALSE(std::filesystem::exists(path_));
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(path_.parent_path())) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  const std::string name = aside[0].filename().string();
  ASSERT_EQ(name.rfind("peers.json.corrupt.", 0), 0u) << name;
  // "peers.json.corrupt." has 19 characters, and what follows is the time in seconds at which the
  // file was set aside.
  const auto secs = std::stoull(name.substr(19));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, unix_now_secs());
  std::ifstream in(aside[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  EXPECT_NE(line.find("Fichier illisible " + path_.string()), std::string::npos) << line;
  add_known_peer(b, "198.51.100.1:8001", "pex");
  save_peer_book(b);
  // Only the new peer is in the fresh file; the old one lives on in the copy set aside.
  EXPECT_EQ(load_peer_book(path_).records.size(), 1u);
}

TEST(Seeds, ListFromEnvironment) {
  ::setenv("ZEPHYRIUM_SEEDS", " a.example:1 , ,b.example:2", 1);
  // Entries are trimmed, and the blank one between the commas is dropped.
  EXPECT_EQ(seed_peers(), (std::vector<std::string>{"a.example:1", "b.example:2"}));
  ::setenv("ZEPHYRIUM_SEEDS", " , ", 1);
  ::setenv("ZEPHYRIUM_BOOTSTRAP_PEERS", "c.example:3", 1);
  // A list holding nothing but blanks counts as unset, so the second variable is used. With
  // neither set, the list falls back to one local address.
  EXPECT_EQ(seed_peers(), (std::vector<std::string>{"c.example:3"}));
  ::unsetenv("ZEPHYRIUM_SEEDS");
  ::unsetenv("ZEPHYRIUM_BOOTSTRAP_PEERS");
  EXPECT_EQ(seed_peers(), (std::vector<std::string>{"127.0.0.1:8001"}));
}

}  // namespace
}  // namespace corvane
