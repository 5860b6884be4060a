// A server-mode node process on 127.0.0.1 whose data folder fails under it: a folder in place of
// the blocks file, stale temporary files of killed writers, a process umask of 000.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "node/chain/chain_state.hpp"
#include "node/common/store_file.hpp"
#include "tests/integration/node_miner.hpp"
#include "tests/support/eventually.hpp"

namespace corvane::testing {
namespace {

// Each test drives a separate node process through its environment, port and data folder, then
// judges it by its output, exit status, answers and the files it leaves. SetUp picks the folder
// and port but launches nothing, so a test can prepare data_ or point it elsewhere first. start()
// reads data_ when called, and calling it again on the same port and folder gives a restart.
// TearDown ends the process before its working folder is removed.
class NodeDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fresh_dir("node-disk");
    data_ = work_ / "data";
    port_ = free_port();
  }
  void TearDown() override {
    node_.reset();
    std::filesystem::remove_all(work_);
  }
  void start() {
    std::map<std::string, std::string> env = {
        {"ZEPHYRIUM_SERVER", "1"},    {"ZEPHYRIUM_DATA_DIR", data_.string()}, {"ZEPHYRIUM_P2P_PORT", std::to_string(port_)},
        {"ZEPHYRIUM_WEB", "0"},       {"ZEPHYRIUM_NO_UPNP", "1"},             {"ZEPHYRIUM_MESH", "0"},
        {"ZEPHYRIUM_NOSTR", "0"},     {"ZEPHYRIUM_DHT", "0"},                 {"ZEPHYRIUM_SEEDS", "127.0.0.1:1"}};
    node_ = std::make_unique<NodeProcess>(std::vector<std::string>{}, env, work_);
  }
  // Joins both streams, so a search need not know which one carries a message; empty before
  // start().
  std::string logs() const { return node_ ? node_->out() + node_->err() : std::string(); }
  // 9999 stands for no answer or one of another kind, so a silent node fails a comparison with a
  // real count.
  std::uint32_t blocks_held() const {
    auto m = ask_node(port_, NodeMessage{NodeMessage::GetBlocksSince{0, 512}}, std::chrono::seconds(5));
    if (!m) return 9999;
    auto* b = std::get_if<NodeMessage::Blocks>(&m->value);
    return b ? static_cast<std::uint32_t>(b->blocks.size()) : 9999;
  }
  // Loads the file with the library inside the test process, whose settings point at data_ only
  // until this returns. The node process keeps its own settings.
  ChainState chain_file() const {
    ScopedDataDir here(data_);
    return load_chain_state();
  }
  static unsigned mode_of(const std::filesystem::path& p) {
    // The mask drops the file type: 0100644 becomes 0644. 0xFFFF lies outside the mask, so a
    // missing file matches no expected mode.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
  }

  std::filesystem::path work_, data_;
  std::uint16_t port_ = 0;
  std::unique_ptr<NodeProcess> node_;
};

TEST_F(NodeDisk, BlocksWhoseSaveFailsAreNeitherKeptNorServedAndComeInOnceTheDiskWorks) {
  start();
  Miner miner(work_ / "miner");
  for (int k = 0; k < 2; ++k) ASSERT_TRUE(miner.mine_and_submit(port_)) << logs();
  const auto blocks_file = data_ / "zephyrium_blocks.json";
  const std::string saved = read_file(blocks_file);
  std::filesystem::remove(blocks_file);
  // A folder at this path defeats writing even for root, which permission bits would not.
  std::filesystem::create_directory(blocks_file);

  auto third = miner.mine();
  ASSERT_TRUE(third);
  // Sent without mine_and_submit, which would wait for a height of 3 that must not come yet.
  Miner::submit(port_, *third);
  // Polls for at most 200 x 25 ms, 5 seconds; running out is reported by the checks that follow.
  for (int i = 0; i < 200 && logs().find("Failed to save blocks") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_NE(logs().find("not integrated: the chain could not be saved"), std::string::npos) << logs();
  EXPECT_EQ(logs().find("full block integrated (tip #3)"), std::string::npos) << logs();
  auto tip = tip_of(port_);
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->last_index, 2u);
  EXPECT_EQ(blocks_held(), 2u);
  // The state file follows the blocks within a few seconds, and never past what was saved.
  EXPECT_TRUE(testing::eventually([&] { return chain_file().block_height >= 2; }, std::chrono::seconds(10)));
  // The wait above would also accept 3; this exact check rules out a state file ahead of the saved
  // blocks.
  EXPECT_EQ(chain_file().block_height, 2u);

  // The disk works again: the same block comes in, and survives a kill.
  std::filesystem::remove(blocks_file);
  Miner::submit(port_, *third);
  EXPECT_TRUE(status_until(port_, [](const messages::Status& s) { return s.blocks >= 3; })) << logs();
  // A kill leaves no orderly shutdown to save anything, so the restart can only load what was
  // already on disk.
  node_->kill_now();
  start();
  auto after = status_until(port_, [](const messages::Status& s) { return s.blocks >= 3; });
  ASSERT_TRUE(after) << logs();
  EXPECT_EQ(after->blocks, 3u);
  EXPECT_EQ(chain_file().block_height, 3u);
  EXPECT_NE(read_file(blocks_file), saved);
}

// /sys takes no new file, whoever asks (root included): a data folder the node cannot write.
TEST_F(NodeDisk, AnUnwritableDataFolderStopsTheStart) {
  // Only data_ moves: TearDown removes work_, so /sys is never touched.
  data_ = "/sys";
  start();
  auto status = node_->wait_exit();
  ASSERT_TRUE(status) << logs();
  EXPECT_EQ(*status, 1) << logs();
  EXPECT_NE(node_->err().find("The node does not start: its data folder /sys cannot be written ("), std::string::npos)
      << logs();
  EXPECT_EQ(logs().find("Zephyrium node online"), std::string::npos) << logs();
}

TEST_F(NodeDisk, UnreadableBlocksFileStopsTheStartAndStaysAsItIs) {
  std::filesystem::create_directories(data_ / "zephyrium_blocks.json");
  // The file inside shows whether the refused start altered the folder. The temporary stream
  // closes at the end of this statement, so the byte is written before the node runs.
  std::ofstream(data_ / "zephyrium_blocks.json" / "kept") << "x";
  start();
  auto status = node_->wait_exit();
  ASSERT_TRUE(status) << logs();
  EXPECT_EQ(*status, 1) << logs();
  EXPECT_NE(node_->err().find("Unable to read block store " + (data_ / "zephyrium_blocks.json").string() +
                              ": Is a directory. The node does not start"),
            std::string::npos)
      << logs();
  EXPECT_EQ(read_file(data_ / "zephyrium_blocks.json" / "kept"), "x");
}

TEST_F(NodeDisk, StartUpRemovesStaleTemporariesAndFilesGetTheirRightsUnderUmask000) {
  // A writer killed mid-write: its process has ended, its temporary file is left.
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  // _exit keeps the child from running the test program's exit handlers or flushing its copied
  // buffers. The waitpid then reaps it, since a zombie would still hold its pid.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::array<std::uint8_t, 6> random = {1, 2, 3, 4, 5, 6};
  auto temp = [&](const char* target, std::uint32_t pid) {
    return restricted_temp_path(data_ / target, pid, random);
  };
  const auto stale_blocks = temp("zephyrium_blocks.json", static_cast<std::uint32_t>(ended));
  const auto stale_pool = temp("zephyrium_mempool.json", static_cast<std::uint32_t>(ended));
  // The test's own pid stands for a writer that is still alive throughout.
  const auto live = temp("zephyrium_chain.json", static_cast<std::uint32_t>(::getpid()));
  {
    const mode_t old = ::umask(0);
    std::filesystem::create_directories(data_);
    ::umask(old);
  }
  for (const auto& p : {stale_blocks, stale_pool, live}) std::ofstream(p) << std::string(1000, 'x');

  // The node's folder for its own files is made by the node itself.
  data_ = data_ / "node";
  // A child inherits the umask in force at its launch, so it is zero only around start().
  const mode_t old = ::umask(0);
  start();
  ::umask(old);
  Miner miner(work_ / "miner");
  ASSERT_TRUE(miner.mine_and_submit(port_)) << logs();
  // With no umask, the usual creation modes would stay 0777 for folders and 0666 for files, so
  // 0755 and 0644 must come from the node itself.
  EXPECT_EQ(mode_of(data_), 0755u);
  EXPECT_EQ(mode_of(data_ / "zephyrium_blocks.json"), 0644u);
  EXPECT_EQ(mode_of(data_ / "zephyrium_chain.json"), 0644u);
  node_->kill_now();

  // Started on the folder that holds the stale files.
  data_ = data_.parent_path();
  start();
  // Any status will do: an answer shows the node is up before its log is searched.
  ASSERT_TRUE(status_until(port_, [](auto&) { return true; })) << logs();
  EXPECT_NE(logs().find("[config] removed 2 stale temporary file(s) from " + data_.string()), std::string::npos)
      << logs();
  EXPECT_FALSE(std::filesystem::exists(stale_blocks));
  EXPECT_FALSE(std::filesystem::exists(stale_pool));
  EXPECT_TRUE(std::filesystem::exists(live));  // its writer still runs
}

}  // namespace
}  // namespace corvane::testing
