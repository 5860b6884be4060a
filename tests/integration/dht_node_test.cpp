// The DHT in real node processes on 127.0.0.1, bootstrapped only from each other: an announcing
// server finds its way into another server's lookups, and a DHT port already taken stops the DHT
// alone while the node serves on.
#include <gtest/gtest.h>

#include "tests/integration/node_process.hpp"
#include "tests/support/udp_port.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class DhtNodes : public ::testing::Test {
 protected:
  void SetUp() override { work_ = fresh_dir("dht-nodes"); }
  void TearDown() override { std::filesystem::remove_all(work_); }
  // The DHT on, and only ever towards the listed loopback nodes.
  std::map<std::string, std::string> env(std::uint16_t port, std::uint16_t dht_port, const std::string& bootstrap,
                                         std::map<std::string, std::string> extra = {}) {
    auto e = loopback_node_env(work_ / ("data" + std::to_string(port)), port,
                               {{"ZEPHYRIUM_DHT", "1"},
                                {"ZEPHYRIUM_DHT_PORT", std::to_string(dht_port)},
                                {"ZEPHYRIUM_TEST_DHT_BOOTSTRAP", bootstrap},
                                {"ZEPHYRIUM_MESH_ANNOUNCE_LOCAL", "1"},
                                {"ZEPHYRIUM_DHT_LOOKUP_SECS", "10"}});
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  static bool output_has(const NodeProcess& node, const std::string& text, std::chrono::seconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
      if (node.out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::filesystem::path work_;
};

TEST_F(DhtNodes, AnnouncingServerReachesAnotherServersLookup) {
  const auto port_a = free_port(), port_b = free_port();
  UdpHold hold_a, hold_b;  // two distinct ports
  const auto dht_a = hold_a.port, dht_b = hold_b.port;
  hold_a.release();
  hold_b.release();
  const std::string at_a = "127.0.0.1:" + std::to_string(dht_a), at_b = "127.0.0.1:" + std::to_string(dht_b);
  NodeProcess a({}, env(port_a, dht_a, at_b), work_);
  NodeProcess b({}, env(port_b, dht_b, at_a, {{"ZEPHYRIUM_DHT_FORCE_ANNOUNCE", "1"}}), work_);
  EXPECT_TRUE(output_has(b, "[dht] annonce publiee (port " + std::to_string(port_b) + ")", 60s)) << b.out();
  EXPECT_TRUE(output_has(a, "\"127.0.0.1:" + std::to_string(port_b) + "\"", 60s)) << a.out();
  EXPECT_TRUE(output_has(a, "[dht] actif (udp 127.0.0.1:" + std::to_string(dht_a) + ", ip publique vue None)", 1s))
      << a.out();
  // Nobody asked the other server to announce.
  EXPECT_EQ(a.out().find("[dht] annonce"), std::string::npos) << a.out();
}

TEST_F(DhtNodes, TakenPortStopsOnlyTheDht) {
  UdpHold taken;
  const auto port = free_port();
  NodeProcess node({}, env(port, taken.port, "127.0.0.1:9"), work_);
  EXPECT_TRUE(output_has(node, "[dht] demarrage impossible : ", 20s)) << node.out();
  EXPECT_TRUE(status_until(port, [](auto&) { return true; })) << node.out();
  EXPECT_EQ(node.out().find("[dht] actif"), std::string::npos) << node.out();
}

}  // namespace
}  // namespace corvane::testing
