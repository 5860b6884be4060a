// The desktop program end to end without a window, against a real node of ours on 127.0.0.1: a
// wallet created in read-only remote mode where every write is refused at once, then, in local
// mode, two mining runs started together (one refused), blocks mined until the first reward is
// spendable, and a send accepted by the node with its events before its answer.
#include <utility>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/records.hpp"
#include "app/view_commands.hpp"
#include "node/crypto/group.hpp"
#include "node/keys/stealth_address.hpp"
#include "tests/app/headless_process.hpp"
#include "tests/engine/engine_harness.hpp"

namespace nimbo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "headless password 1";

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = corvane::testing::fresh_dir("headless");
    fs::create_directories(root_ / "cfg" / "org.zephyrium.wallet");
    fs::create_directories(root_ / "home");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void write_settings(const std::string& node, const std::string& mode) {
    std::ofstream(root_ / "cfg" / "org.zephyrium.wallet" / "settings.json")
        << R"({"node":")" << node << R"(","data_dir":")" << (root_ / "data").string() << R"(","node_mode":")" << mode
        << R"("})";
  }
  // The test's node stands for the node of this PC: in local mode the wallet finds it answering
  // and starts none of its own.
  std::unique_ptr<testing::HeadlessProcess> start(std::uint16_t local_port) {
    return std::make_unique<testing::HeadlessProcess>(
        std::map<std::string, std::string>{{"APPDATA", (root_ / "cfg").string()},
                                           {"HOME", (root_ / "home").string()},
                                           {"TMPDIR", root_.string()},
                                           {"NIMBO_TEST_LOCAL_NODE_PORT", std::to_string(local_port)}},
        root_);
  }
  static std::string ok_of(const std::optional<std::string>& line) {
    if (!line) return {};
    auto at = line->find(",\"ok\":");
    return at == std::string::npos ? std::string() : line->substr(at + 6, line->size() - at - 7);
  }
  static std::string error_of(const std::optional<std::string>& line) {
    if (!line) return {};
    auto at = line->find(",\"error\":");
    if (at == std::string::npos) return {};
    return corvane::json::from_json<std::string>(line->substr(at + 9, line->size() - at - 10)).value_or("");
  }
  fs::path root_;
};

TEST_F(Headless, RemoteRefusesThenLocalMinesAndSends) {
  // The program's chain copy starts as the node's chain (its own genesis would not connect).
  const auto blocks = testing::test_chain(59);
  testing::RealNode node(root_ / "node", blocks);
  testing::write_chain_files(root_ / "data", blocks);
  const std::string remote_tail = " est désactivé. Pour l'activer, acceptez le nœud Zephyrium de ce PC dans Réglages.";
  const std::string remote_head = "Mode lecture seule (nœud distant " + node.addr() + ") : ";
  const std::string to = corvane::encode_stealth_address(
      corvane::StealthAddress{corvane::crypto::Point::base_mul(corvane::crypto::random_scalar()),
                              corvane::crypto::Point::base_mul(corvane::crypto::random_scalar()), false});
  const std::string send = R"({"to":")" + to + R"(","amount":10,"fee":1,"password":")" + kPassword + R"("})";

  std::string wallet_path;
  {
    write_settings(node.addr(), "remote");
    auto p = start(node.port());
    p->send(R"({"id":1,"cmd":"create_wallet","args":{"password":")" + std::string(kPassword) + R"(","confirm":")" +
            kPassword + R"("}})");
    auto line = p->answer(1);
    auto created = corvane::json::from_json<NewWalletView>(ok_of(line));
    ASSERT_TRUE(created) << created.error() << "\n" << line.value_or("no answer") << "\n" << p->err();
    wallet_path = created->info.path;
    p->send(R"({"id":2,"cmd":"sign_and_broadcast","args":)" + send + "}");
    p->send(R"({"id":3,"cmd":"mine_one"})");
    p->send(R"({"id":4,"cmd":"balance"})");
    EXPECT_EQ(error_of(p->answer(2)), remote_head + "l'envoi" + remote_tail);
    EXPECT_EQ(error_of(p->answer(3)), remote_head + "le minage" + remote_tail);
    EXPECT_TRUE(corvane::json::from_json<BalanceInfo>(ok_of(p->answer(4)))) << "views work in remote mode";
    p->close_input();
    EXPECT_EQ(p->wait_exit(), 0) << p->err();
  }

  write_settings(node.addr(), "local");
  auto p = start(node.port());
  p->send(R"({"id":1,"cmd":"unlock","args":{"path":)" + corvane::json::to_compact(wallet_path) + R"(,"password":")" +
          kPassword + R"("}})");
  ASSERT_TRUE(corvane::json::from_json<WalletInfo>(ok_of(p->answer(1)))) << p->err();
  // Two runs at once: one mines block 60, the other is refused without waiting.
  p->send(R"({"id":2,"cmd":"mine_one"})" "\n" R"({"id":3,"cmd":"mine_one"})");
  auto a = p->answer(2, std::chrono::seconds(120)), b = p->answer(3, std::chrono::seconds(120));
  ASSERT_TRUE(a && b) << p->err();
  const bool first_won = error_of(b) == kMiningBusy;
  EXPECT_EQ(error_of(first_won ? b : a), kMiningBusy) << *a << "\n" << *b;
  auto mined = corvane::json::from_json<MiningResult>(ok_of(first_won ? a : b));
  ASSERT_TRUE(mined) << *a << "\n" << *b << "\n" << p->err();
  EXPECT_EQ(mined->height, 60u);
  for (int id = 4; id <= 5; ++id) {
    p->send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"mine_one"})");
    auto r = corvane::json::from_json<MiningResult>(ok_of(p->answer(id, std::chrono::seconds(120))));
    ASSERT_TRUE(r) << p->err();
    EXPECT_EQ(r->height, static_cast<std::uint32_t>(57 + id));
  }

  p->send(R"({"id":6,"cmd":"sign_and_broadcast","args":)" + send + "}");
  auto answer = p->answer(6, std::chrono::seconds(120));
  auto sent = corvane::json::from_json<BroadcastResult>(ok_of(answer));
  ASSERT_TRUE(sent) << (answer ? *answer : "no answer") << "\n" << p->err();
  EXPECT_EQ(sent->node_accepted, true) << sent->message;
  // new_transaction, then wallet_updated, both before the answer.
  const auto& lines = p->lines();
  const std::string new_tx = R"({"event":"new_transaction","payload":")" + sent->tx_id + R"("})";
  auto at = [&](auto from, const std::string& l) { return std::find(from, lines.end(), l); };
  auto tx_line = at(lines.begin(), new_tx);
  auto answer_line = at(lines.begin(), *answer);
  ASSERT_NE(tx_line, lines.end());
  auto updated = at(tx_line, R"({"event":"wallet_updated","payload":null})");
  EXPECT_LT(tx_line, updated);
  EXPECT_LT(updated, answer_line);
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0) << p->err();
  // Mining and sync print console lines: none of them on standard output, among the JSON lines.
  for (const std::string& l : p->lines()) EXPECT_TRUE(l.starts_with("{") && l.ends_with("}")) << l;
  EXPECT_NE(p->err().find("Mining bloc 60"), std::string::npos) << p->err();
}


// How many times `needle` stands in the readable memory of process `pid`.
std::size_t copies_in_memory(pid_t pid, const std::string& needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  EXPECT_GE(mem, 0) << "cannot read the program's memory";
  std::size_t found = 0;
  std::string buf;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.empty() || perms[0] != 'r' || line.find("[vvar") != std::string::npos ||
        line.find("[vsyscall]") != std::string::npos) {
      continue;
    }
    const auto dash = range.find('-');
    std::uint64_t at = std::stoull(range.substr(0, dash), nullptr, 16), end = std::stoull(range.substr(dash + 1), nullptr, 16);
    std::string carry;
    for (; at < end;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, 1 << 20));
      buf.resize(n);
      const auto got = ::pread(mem, buf.data(), n, static_cast<off_t>(at));
      if (got <= 0) break;
      buf.resize(static_cast<std::size_t>(got));
      std::string window = carry + buf;
      for (auto pos = window.find(needle); pos != std::string::npos; pos = window.find(needle, pos + 1)) ++found;
      carry = window.size() >= needle.size() ? window.substr(window.size() - needle.size() + 1) : window;
      at += static_cast<std::uint64_t>(got);
    }
  }
  if (mem >= 0) ::close(mem);
  return found;
}

// Once the wallet is locked, neither the password typed, nor the recovery words, nor the view key
// shown stay anywhere in the program's memory: the input lines, the parsed arguments and the
// answers are wiped like the keys.
TEST_F(Headless, LockLeavesNoSecretInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reserves terabytes of shadow memory: reading it all would fill the machine.
  GTEST_SKIP() << "no memory scan of a sanitizer build";
#endif
  write_settings("127.0.0.1:9", "remote");
  auto p = start(9);
  const std::string password = "pw-" + std::to_string(platform::random_u64()) + "-secret";
  p->send(R"({"id":1,"cmd":"create_wallet","args":{"password":")" + password + R"(","confirm":")" + password + R"("}})");
  auto created = corvane::json::from_json<NewWalletView>(ok_of(p->answer(1)));
  ASSERT_TRUE(created) << p->err();
  p->send(R"({"id":2,"cmd":"reveal_seed","args":{"password":")" + password + R"("}})");
  p->send(R"({"id":3,"cmd":"reveal_view_key","args":{"password":")" + password + R"("}})");
  const std::string words = ok_of(p->answer(2));
  const std::string view_key = corvane::json::from_json<std::string>(ok_of(p->answer(3))).value_or("");
  ASSERT_EQ(words, corvane::json::to_compact(created->words)) << p->err();
  ASSERT_GE(view_key.size(), 32u) << p->err();
  p->send(R"({"id":4,"cmd":"lock"})");
  ASSERT_TRUE(p->answer(4));
  // Three words in a row as the answers wrote them, and the words as the phrase reads.
  const std::string three = created->words[3] + "\",\"" + created->words[4] + "\",\"" + created->words[5];
  const std::string phrase = created->words[3] + " " + created->words[4] + " " + created->words[5];
  EXPECT_EQ(copies_in_memory(p->pid(), password), 0u);
  EXPECT_EQ(copies_in_memory(p->pid(), three), 0u);
  EXPECT_EQ(copies_in_memory(p->pid(), phrase), 0u);
  EXPECT_EQ(copies_in_memory(p->pid(), view_key), 0u);
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0) << p->err();
}

}  // namespace
}  // namespace nimbo
