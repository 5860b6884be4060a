// Shared pieces of the engine tests: a fresh engine data folder with the real file-backed pools,
// test chains mined at difficulty 0, the engine's chain handle over them, and a real node program
// on 127.0.0.1 started over a chain of its own (seeds at a loopback port nothing listens on, no
// peer manager, web site, port mapping or mesh).
#pragma once
#include <utility>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "node/chain/block_store.hpp"
#include "node/chain/chain_state.hpp"
#include "node/pools/chain_pools_link.hpp"
#include "tests/integration/node_process.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/data_dir.hpp"
#include "tests/support/runtime.hpp"

namespace nimbo::testing {

using corvane::BlockStore;
using corvane::MinedBlock;

inline std::vector<MinedBlock> test_chain(std::uint32_t height, std::string miner = "CV1-test-miner") {
  corvane::testing::ChainBuilder c(0, height);
  c.miner = std::move(miner);
  c.extend_to(height);
  return c.blocks;
}

// The block and chain-state files of a data folder holding `blocks`, mined at difficulty 0.
inline void write_chain_files(const std::filesystem::path& dir, const std::vector<MinedBlock>& blocks) {
  std::filesystem::create_directories(dir);
  corvane::ChainState s = corvane::new_chain_state();
  s.difficulty = 0;
  std::string text;
  corvane::write_chain_state_json(s, text);
  std::ofstream(dir / "zephyrium_chain.json", std::ios::binary) << text;
  std::ofstream(dir / "zephyrium_blocks.json", std::ios::binary) << corvane::encode_blocks(blocks);
}

class EngineTest : public corvane::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    corvane::install_chain_pools();
  }
  void TearDown() override {
    corvane::set_chain_pools(nullptr);
    DataDirTest::TearDown();
  }
  // The engine's chain handle over these blocks.
  BlockStore store_of(const std::vector<MinedBlock>& blocks) {
    write_chain_files(dir_, blocks);
    ::testing::internal::CaptureStdout();
    BlockStore st = corvane::load_block_store();
    ::testing::internal::GetCapturedStdout();
    return st;
  }
  corvane::testing::Runtime rt{3};
};

// The node program on a free loopback port over its own data folder.
class RealNode {
 public:
  RealNode(const std::filesystem::path& dir, const std::vector<MinedBlock>& blocks, std::uint16_t port = 0)
      : dir_(dir), port_(port == 0 ? corvane::testing::free_port() : port) {
    write_chain_files(dir_, blocks);
    start();
  }
  void start() {
    std::map<std::string, std::string> env = {
        {"ZEPHYRIUM_SERVER", "1"},       {"ZEPHYRIUM_DATA_DIR", dir_.string()},
        {"ZEPHYRIUM_P2P_PORT", std::to_string(port_)}, {"ZEPHYRIUM_SEEDS", "127.0.0.1:9"},
        {"ZEPHYRIUM_NO_NODE", "1"},      {"ZEPHYRIUM_WEB", "0"},
        {"ZEPHYRIUM_NO_UPNP", "1"},      {"ZEPHYRIUM_MESH", "0"},
        {"ZEPHYRIUM_NOSTR", "0"},        {"ZEPHYRIUM_DHT", "0"}};
    process_ = std::make_unique<corvane::testing::NodeProcess>(std::vector<std::string>{}, env, dir_);
    auto st = corvane::testing::status_until(port_, [](const auto&) { return true; }, std::chrono::seconds(30));
    ASSERT_TRUE(st) << "node did not answer: " << process_->out() << process_->err();
  }
  void stop() { process_.reset(); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  std::optional<corvane::NodeMessage::ChainTip> tip() {
    auto m = corvane::testing::ask_node(port_, corvane::NodeMessage{corvane::NodeMessage::GetChainTip{}});
    if (!m) return std::nullopt;
    if (auto* t = std::get_if<corvane::NodeMessage::ChainTip>(&m->value)) return *t;
    return std::nullopt;
  }
  std::string output() const { return process_ ? process_->out() + process_->err() : ""; }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_;
  std::unique_ptr<corvane::testing::NodeProcess> process_;
};

}  // namespace nimbo::testing
