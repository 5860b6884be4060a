// Hostile peers against a server-mode node process on 127.0.0.1: one address holding connections
// open with no-answer frames, one pipelining requests it never reads, addresses of one group
// stalling large frames.
// Each comes from its own loopback address (127.x.y.z all reach the node), honest pings from
// 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cstring>

#include <fstream>

#include "node/chain/chain_state.hpp"
#include "node/keys/transfer_builder.hpp"
#include "node/pools/txpool.hpp"
#include "tests/support/test_wallet.hpp"
#include "node/p2p/p2p_net.hpp"
#include "tests/integration/node_miner.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/eventually.hpp"

namespace corvane::testing {
namespace {

// A raw client socket from a chosen loopback address.
class RawPeer {
 public:
  RawPeer(const char* from, std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeer() { ::close(fd_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }
  static std::string frame(const NodeMessage& m) {
    std::string body;
    write_node_message_json(m, body);
    std::uint32_t n = htonl(static_cast<std::uint32_t>(body.size()));
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
  }
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Writes without waiting until the socket takes no more; the bytes taken.
  std::size_t send_until_full(const std::string& bytes, std::size_t rounds) {
    std::size_t taken = 0;
    for (std::size_t i = 0; i < rounds; ++i) {
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    return taken;
  }
  // Still connected as far as the node is concerned: no close or reset received.
  bool open() const {
    if (!connected_) return false;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    return info.tcpi_state == TCP_ESTABLISHED;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A figure of /proc/<pid>/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// A listener on 127.0.0.1 that counts the connections made to it and answers none.
struct RawListenerOn {
  int fd = -1;
  std::uint16_t port = 0;
  RawListenerOn() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(free_port());
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~RawListenerOn() { ::close(fd); }
  int accepted() {
    int n = 0;
    for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0; ++n) ::close(c);
    return n;
  }
};

bool ping_answered(std::uint16_t port, std::chrono::seconds patience = std::chrono::seconds(3)) {
  auto m = ask_node(port, NodeMessage{NodeMessage::Ping{}}, patience);
  return m && std::holds_alternative<NodeMessage::Pong>(m->value);
}

class NodeHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fresh_dir("node-hostile");
    port_ = free_port();
  }
  void TearDown() override {
    node_.reset();
    std::filesystem::remove_all(work_);
  }
  void start(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {
        {"ZEPHYRIUM_SERVER", "1"}, {"ZEPHYRIUM_DATA_DIR", (work_ / "data").string()},
        {"ZEPHYRIUM_P2P_PORT", std::to_string(port_)}, {"ZEPHYRIUM_WEB", "0"},
        {"ZEPHYRIUM_NO_UPNP", "1"}, {"ZEPHYRIUM_MESH", "0"},
        {"ZEPHYRIUM_NOSTR", "0"}, {"ZEPHYRIUM_DHT", "0"},
        {"ZEPHYRIUM_SEEDS", "127.0.0.1:1"}, {"ZEPHYRIUM_NO_NODE", "1"}};
    for (auto& [k, v] : extra) env[k] = v;
    node_ = std::make_unique<NodeProcess>(std::vector<std::string>{}, env, work_);
    // A node loading a large chain on a busy machine listens only once it is loaded.
    ASSERT_TRUE(ping_answered(port_, std::chrono::seconds(90))) << logs();
  }
  std::string logs() const { return node_ ? node_->out() + node_->err() : std::string(); }

  std::filesystem::path work_;
  std::uint16_t port_ = 0;
  std::unique_ptr<NodeProcess> node_;
};

TEST_F(NodeHostile, PingsAreAnsweredWhileOneAddressHoldsItsLimitAndAnotherNeverReads) {
  start({{"ZEPHYRIUM_TEST_ANSWER_WRITE_MS", "1000"}});
  // Blocks to ask for: each answer is many times the size of its request.
  Miner miner(work_ / "miner");
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(miner.mine_and_submit(port_)) << logs();
  const std::string pong = RawPeer::frame(NodeMessage{NodeMessage::Pong{}});

  // One address opens more connections than it may hold and keeps them alive with no-answer frames.
  std::vector<std::unique_ptr<RawPeer>> loris;
  for (int i = 0; i < 12; ++i) {
    loris.push_back(std::make_unique<RawPeer>("127.1.0.2", port_));
    ASSERT_TRUE(loris.back()->connected());
    loris.back()->send_all(pong);
  }
  // Its neighbours in the same /16 count against the group limit together.
  std::vector<std::unique_ptr<RawPeer>> group;
  for (int a = 3; a < 8; ++a)
    for (int i = 0; i < 8; ++i) {
      group.push_back(std::make_unique<RawPeer>(("127.1.0." + std::to_string(a)).c_str(), port_));
      group.back()->send_all(pong);
    }

  // Another pipelines requests whose answers it never reads.
  RawPeer reader("127.2.0.3", port_, 4096);
  ASSERT_TRUE(reader.connected());
  std::string requests;
  for (int i = 0; i < 1000; ++i) requests += RawPeer::frame(NodeMessage{NodeMessage::GetBlocksSince{0, 512}});
  EXPECT_GT(reader.send_until_full(requests, 200), 0u);

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto& p : loris) p->send_all(pong);
  auto count_open = [](const std::vector<std::unique_ptr<RawPeer>>& peers) {
    return std::count_if(peers.begin(), peers.end(), [](const auto& p) { return p->open(); });
  };
  EXPECT_EQ(count_open(loris), 8) << logs();
  // 8 of 127.1.0.2 and 24 of the others make the group's 32.
  EXPECT_EQ(count_open(group), 24) << logs();

  // The held slots keep to the protocol from here on: a frame well within each read deadline, however
  // long the pings and the wait below take on a loaded machine.
  auto last_sent = std::chrono::steady_clock::now();
  auto keep_alive = [&] {
    if (std::chrono::steady_clock::now() - last_sent < std::chrono::seconds(1)) return;
    for (auto* peers : {&loris, &group})
      for (auto& p : *peers) p->send_all(pong);
    last_sent = std::chrono::steady_clock::now();
  };
  for (int i = 0; i < 20; ++i) {
    keep_alive();
    EXPECT_TRUE(ping_answered(port_)) << "ping " << i << "\n" << logs();
  }
  // The connection that never reads is dropped once its answer could not be written in time; the
  // node first fills the socket's buffers with answers, which takes a while in a sanitizer build.
  EXPECT_TRUE(eventually(
      [&] {
        keep_alive();
        return !reader.open();
      },
      std::chrono::seconds(30)))
      << logs();
  // The slots held within the limits stay usable for those who keep to the protocol.
  for (auto& p : loris) p->send_all(pong);
  EXPECT_EQ(count_open(loris), 8) << logs();
}

// Sixty-four clients of four networks ask for a chain of 2 MB blocks and read nothing: the answers
// they pin stay within the node's budget, and the memory goes back once they are gone.
TEST_F(NodeHostile, ClientsThatNeverReadPinNoMoreThanTheAnswerBudget) {
  ChainBuilder chain(0);
  for (int k = 0; k < 10; ++k) {
    MinedBlock b = chain.draft();
    b.data += " pad=" + std::string(2 << 20, 'p');
    chain.mine(b);
    ASSERT_TRUE(chain.push(b));
  }
  std::filesystem::create_directories(work_ / "data");
  ChainState fresh = new_chain_state();
  fresh.difficulty = 0;
  std::string state_text;
  write_chain_state_json(fresh, state_text);
  std::ofstream(work_ / "data" / "zephyrium_chain.json", std::ios::binary) << state_text;
  std::ofstream(work_ / "data" / "zephyrium_blocks.json", std::ios::binary) << encode_blocks(chain.blocks);
  start();
  const pid_t pid = node_->pid();
  auto st = status_until(port_, [](const messages::Status& s) { return s.blocks == 10; });
  ASSERT_TRUE(st && st->blocks == 10) << logs();
  // The node's memory at rest, once it has served one honest reader the whole chain.
  ASSERT_TRUE(ask_node(port_, NodeMessage{NodeMessage::GetBlocksSince{0, 512}}, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t before = status_bytes(pid, "VmRSS");

  std::vector<std::unique_ptr<RawPeer>> silent;
  const std::string ask = RawPeer::frame(NodeMessage{NodeMessage::GetBlocksSince{0, 512}});
  for (int g = 0; g < 4; ++g)
    for (int a = 1; a <= 16; ++a) {
      silent.push_back(std::make_unique<RawPeer>(("127." + std::to_string(20 + g) + ".0." + std::to_string(a)).c_str(),
                                                 port_, 4096));
      ASSERT_TRUE(silent.back()->connected());
      silent.back()->send_all(ask);
    }
  std::size_t peak = 0;
  for (int i = 0; i < 40; ++i) {
    peak = std::max(peak, status_bytes(pid, "VmRSS"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ping_answered(port_)) << logs();
  silent.clear();
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps freed blocks resident for a while: the figures are not the node's.
  return;
#endif
  std::size_t after = 0;
  EXPECT_TRUE(eventually(
      [&] {
        after = status_bytes(pid, "VmRSS");
        return after <= before * 3 / 2;
      },
      std::chrono::seconds(20)))
      << "at rest " << before << ", after " << after;
  const std::size_t chain_bytes = 10 * (std::size_t{2} << 20);
  EXPECT_LE(peak, before + ANSWER_BYTES_IN_FLIGHT + chain_bytes) << "at rest " << before << ", peak " << peak;
}

// What a peer says about a pool entry beyond the transaction itself (its size, fee rate and the
// recipient's notice) is the node's to set; addresses it hands on in IPv6 spellings of local
// hosts are neither kept nor dialled.
TEST_F(NodeHostile, APeersClaimsAboutAnEntryAndItsLocalAddressesAreNotTaken) {
  start();
  const Wallet sender = wallet_from_secret("hostile claims sender");
  ChainBuilder chain(4);
  chain.miner = sender.address;
  chain.extend_to(1);
  ask_node(port_, NodeMessage{NodeMessage::NewBlockFull{chain.blocks[0]}}, std::chrono::seconds(5), false);
  auto st = status_until(port_, [](const messages::Status& s) { return s.blocks == 1; });
  ASSERT_TRUE(st && st->blocks == 1) << logs();
  auto tx = build_signed_transfer(sender.keys, sender.address, wallet_from_secret("hostile claims receiver").address, 10, 1);
  ASSERT_TRUE(tx);
  MempoolTx entry = transaction_to_mempool_tx(*tx);
  const MempoolTx honest = entry;
  entry.size_bytes = 1;
  entry.fee_rate = UINT64_MAX;
  entry.receiver_claimed = true;
  auto ack = ask_node(port_, NodeMessage{NodeMessage::NewTx{entry}});
  ASSERT_TRUE(ack && std::holds_alternative<NodeMessage::TxAck>(ack->value) &&
              std::get<NodeMessage::TxAck>(ack->value).accepted)
      << logs();
  auto pool = ask_node(port_, NodeMessage{NodeMessage::GetMempool{10}});
  ASSERT_TRUE(pool && std::holds_alternative<NodeMessage::MempoolSnapshot>(pool->value)) << logs();
  const auto& txs = std::get<NodeMessage::MempoolSnapshot>(pool->value).txs;
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(txs[0].size_bytes, honest.size_bytes);
  EXPECT_EQ(txs[0].fee_rate, honest.fee_rate);
  EXPECT_FALSE(txs[0].receiver_claimed);

  // A dead listener on 127.0.0.1 stands for the local host named in the list.
  RawListenerOn local;
  const std::string target = std::to_string(local.port);
  ask_node(port_,
           NodeMessage{NodeMessage::PeerList{{"[::ffff:127.0.0.1]:" + target, "[::127.0.0.1]:" + target,
                                              "[::ffff:169.254.169.254]:80", "[::ffff:10.0.0.1]:8001"}}},
           std::chrono::seconds(3), false);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(local.accepted(), 0) << logs();
  auto peers = ask_node(port_, NodeMessage{NodeMessage::GetPeers{}});
  ASSERT_TRUE(peers && std::holds_alternative<NodeMessage::PeerList>(peers->value)) << logs();
  for (const std::string& p : std::get<NodeMessage::PeerList>(peers->value).peers) {
    EXPECT_EQ(p.find("::"), std::string::npos) << p;
    EXPECT_EQ(p.find("169.254."), std::string::npos) << p;
    EXPECT_EQ(p.find("10.0.0.1"), std::string::npos) << p;
  }
}

// Eight networks holding every inbound slot with slow keep-alive frames: a ninth still gets in,
// in place of a young connection of a network that holds the most, and the oldest stay.
TEST_F(NodeHostile, ANewNetworkGetsInWhenAFewNetworksHoldEverySlot) {
  start();
  const std::string pong = RawPeer::frame(NodeMessage{NodeMessage::Pong{}});
  std::vector<std::unique_ptr<RawPeer>> held;
  for (int g = 11; g <= 18; ++g)
    for (int a = 1; a <= 4; ++a)
      for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<RawPeer>(
            ("127." + std::to_string(g) + ".0." + std::to_string(a)).c_str(), port_));
        ASSERT_TRUE(held.back()->connected());
        held.back()->send_all(pong);
      }
  auto count_open = [&] { return std::count_if(held.begin(), held.end(), [](const auto& p) { return p->open(); }); };
  ASSERT_TRUE(eventually([&] { return count_open() == 256; }, std::chrono::seconds(10))) << count_open();
  auto last_sent = std::chrono::steady_clock::now();
  auto keep_alive = [&] {
    if (std::chrono::steady_clock::now() - last_sent < std::chrono::seconds(1)) return;
    for (auto& p : held) p->send_all(pong);
    last_sent = std::chrono::steady_clock::now();
  };
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    keep_alive();
    if (ping_answered(port_)) ++answered;
  }
  EXPECT_GE(answered, 10) << logs();
  // The first connections of the first network are the longest-lived: they stay.
  for (std::size_t i = 0; i < INBOUND_KEPT_OLDEST; ++i) EXPECT_TRUE(held[i]->open()) << i;
  EXPECT_LT(count_open(), 256);
}

TEST_F(NodeHostile, OneAddressGroupReadsOneLargeFrameAtATime) {
  start({{"ZEPHYRIUM_TEST_FRAME_READ_MS", "30000"}});
  // Seven frames of 10,000,000 bytes, each stalled just before its end: together more than the
  // node's whole read budget.
  const std::uint32_t length = 10'000'000;
  std::string head(4, '\0');
  std::uint32_t be = htonl(length);
  std::memcpy(head.data(), &be, 4);
  const std::string body(length - 1000, ' ');
  // From one address, then from other addresses of its group (one /24, one /16).
  std::vector<std::unique_ptr<RawPeer>> stalls;
  const char* senders[] = {"127.3.0.4", "127.3.0.4", "127.3.0.5", "127.3.0.6", "127.3.0.7", "127.3.0.8", "127.3.9.9"};
  for (const char* from : senders) {
    stalls.push_back(std::make_unique<RawPeer>(from, port_));
    ASSERT_TRUE(stalls.back()->connected());
    stalls.back()->send_all(head + body);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The first is still being read; the node turned the others away.
  EXPECT_TRUE(stalls[0]->open()) << logs();
  for (std::size_t i = 1; i < stalls.size(); ++i)
    EXPECT_TRUE(eventually([&] { return !stalls[i]->open(); }, std::chrono::seconds(3))) << "frame " << i;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ping_answered(port_)) << "ping " << i << "\n" << logs();
  // An address of another group may still send its own large frame.
  RawPeer other("127.4.0.5", port_);
  other.send_all(head + body);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(other.open()) << logs();
}

}  // namespace
}  // namespace corvane::testing
