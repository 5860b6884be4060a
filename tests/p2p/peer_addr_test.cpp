/*
 * Checks the string functions that bring a peer address to one stored spelling and then sort it by
 * network. normalize_peer_addr stands first on that path: it returns the canonical "host:port"
 * text, or nullopt for an address that must not be stored. address_group then gives the key and
 * the cap that limit how many peers one network may fill, while is_lan_address tells local hosts
 * from public ones. The tests are tables of plain strings without shared state, so a new rule is
 * usually one more row.
 */
#include "node/p2p/peer_addr.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(PeerAddr, Normalises) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The output is rebuilt from the parsed parts, not copied: "+08001" is read as the number 8001
  // and printed without sign or zeros, and 2001:DB8:0:0::1 comes back as 2001:db8::1. Ports run
  // from 1 to 65535, so 0 and 65536 are both refused.
  const Case cases[] = {
      {" 10.0.0.5:8001\t", "10.0.0.5:8001"},
      {"NODE-1.Example.ORG:08001", "node-1.example.org:8001"},
      {"Seed.Example:+08001", "seed.example:8001"},
      {"[2001:DB8:0:0::1]:8001", "[2001:db8::1]:8001"},
      {"1.2.3.4:0", std::nullopt},
      {"0.0.0.0:8001", std::nullopt},
      {"224.0.0.1:8001", std::nullopt},
      {"255.255.255.255:8001", std::nullopt},
      {"[::]:8001", std::nullopt},
      {"[ff02::1]:8001", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"host:", std::nullopt},
      {"host:+", std::nullopt},
      {"host:-1", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:0", std::nullopt},
      {"ho st:1", std::nullopt},
      {"::1:8001", std::nullopt},
      {std::string(266, 'a') + ":8001", std::nullopt},
      {"", std::nullopt},
      // Numeric forms the resolver would read as an address: only the canonical literal counts.
      {"127.1:8001", std::nullopt},
      {"2130706433:8001", std::nullopt},
      {"0x7f000001:8001", std::nullopt},
      {"0X7F.1:8001", std::nullopt},
      {"0177.0.0.1:8001", std::nullopt},
      {"127.0.0.1.:8001", std::nullopt},
      {"node-1.example.org.:8001", "node-1.example.org.:8001"},
      {"1password.example:8001", "1password.example:8001"},
      {"0xcafe.example:8001", "0xcafe.example:8001"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_peer_addr(c.in), c.out) << c.in;
}

TEST(PeerAddr, GroupsAndClasses) {
  struct Case {
    std::string addr;
    std::string group;
    std::uint32_t cap;
    // Not the same question as the group: localhost names are LAN hosts but keep a "dns:" key with
    // cap 4, so neither value can be derived from the other.
    bool lan;
  };
  const Case cases[] = {
      {"10.0.0.5:8001", "local", 64, true},
      {"203.0.113.7:8001", "v4:203.0", 32, false},
      {"[2001:db8::1]:8001", "v6:2001:db8", 32, false},
      {"[fe80::1]:1", "local", 64, true},
      {"[::1]:1", "local", 64, true},
      {"node-1.example.org:8001", "dns:node-1.example.org", 4, false},
      {"abcdef.onion:9000", "onion", 128, false},
      {"192.168.1.2:1", "local", 64, true},
      {"100.127.0.1:1", "local", 64, true},
      {"100.128.0.1:1", "v4:100.128", 32, false},
      {"172.31.0.1:1", "local", 64, true},
      {"172.32.0.1:1", "v4:172.32", 32, false},
      // IPv6 spellings of IPv4 hosts are those hosts, for every rule.
      {"[::ffff:127.0.0.1]:8001", "local", 64, true},
      {"[::ffff:10.0.0.1]:8001", "local", 64, true},
      {"[::ffff:192.168.1.1]:80", "local", 64, true},
      {"[::FFFF:169.254.169.254]:80", "local", 64, true},
      {"[::127.0.0.1]:8001", "local", 64, true},
      {"[64:ff9b::a00:1]:80", "local", 64, true},
      {"[::ffff:203.0.113.7]:8001", "v4:203.0", 32, false},
      {"[::ffff:cb00:7107]:8001", "v4:203.0", 32, false},
      // The other special ranges.
      {"169.254.169.254:80", "local", 64, true},
      {"0.1.2.3:80", "local", 64, true},
      {"224.0.0.251:5353", "local", 64, true},
      {"240.0.0.1:1", "local", 64, true},
      {"[fec0::1]:1", "local", 64, true},
      {"[ff02::1]:1", "local", 64, true},
      {"localhost:8001", "dns:localhost", 4, true},
      {"LocalHost.:8001", "dns:LocalHost.", 4, true},
      {"a.localhost:8001", "dns:a.localhost", 4, true},
      {"notlocalhost:8001", "dns:notlocalhost", 4, false},
  };
  for (const auto& c : cases) {
    auto [group, cap] = address_group(c.addr);
    EXPECT_EQ(group, c.group) << c.addr;
    EXPECT_EQ(cap, c.cap) << c.addr;
    EXPECT_EQ(is_lan_address(c.addr), c.lan) << c.addr;
  }
  // Without a port the text is not a peer address, so even a private host gives false.
  EXPECT_FALSE(is_lan_address("192.168.1.2"));
  // One stored spelling: a mapped address is kept as the IPv4 one, so no rule sees it twice.
  EXPECT_EQ(normalize_peer_addr("[::ffff:127.0.0.1]:25020"), "127.0.0.1:25020");
  EXPECT_EQ(normalize_peer_addr("[::ffff:203.0.113.7]:8001"), "203.0.113.7:8001");
  EXPECT_EQ(normalize_peer_addr("[::ffff:0.0.0.0]:8001"), std::nullopt);
  // Loopback is a valid address to store, unlike the unspecified one below, and ::1 is not
  // rewritten as an embedded IPv4 host.
  EXPECT_EQ(normalize_peer_addr("[::1]:8001"), "[::1]:8001");
  EXPECT_EQ(normalize_peer_addr("[::]:8001"), std::nullopt);
  EXPECT_EQ(addr_host("[2001:db8::1]:8001"), "2001:db8::1");
  EXPECT_EQ(addr_host("peer.example:5"), "peer.example");
}

TEST(PeerAddr, OnionAndPortRewrite) {
  EXPECT_TRUE(is_onion_addr("ABC.ONION:1"));
  EXPECT_TRUE(is_onion_addr("xyz.OnIoN:8001"));
  EXPECT_FALSE(is_onion_addr("abc.onion"));
  EXPECT_FALSE(is_onion_addr(".onio:1"));
  // The port an inbound connection came from is replaced by a listening port. This works on
  // literal IPs only; a host name gives nullopt.
  EXPECT_EQ(with_port("198.51.100.4:53122", 8001), "198.51.100.4:8001");
  EXPECT_EQ(with_port("[::1]:53122", 8001), "[::1]:8001");
  EXPECT_EQ(with_port("peer.example:5", 8001), std::nullopt);
}

}  // namespace
}  // namespace corvane
