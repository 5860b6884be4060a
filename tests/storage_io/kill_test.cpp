// A writer killed at any moment leaves either the previous file or the complete new one.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <random>

#include "node/storage_io.hpp"
#include "tests/storage_io/store_fixture.hpp"

namespace {

// Generation `gen` of a file: a header naming the generation and body length, a body that depends
// on both, and an end mark. Sizes vary so that some writes take many system calls.
std::string generation_content(std::uint64_t gen) {
  std::size_t len = 200000 + (gen * 7919) % 1800000;
  std::string out = "gen=" + std::to_string(gen) + " len=" + std::to_string(len) + "\n";
  out.reserve(out.size() + len + 5);
  for (std::size_t i = 0; i < len; ++i) out.push_back(static_cast<char>('a' + (i * 31 + gen) % 26));
  out += "\nEND\n";
  return out;
}

// The generation whose complete content `text` is, or -1 when it is anything else.
long long whole_generation(const std::string& text) {
  if (!text.starts_with("gen=")) return -1;
  std::uint64_t gen = 0;
  auto [end, ec] = std::from_chars(text.data() + 4, text.data() + text.size(), gen);
  if (ec != std::errc()) return -1;
  return text == generation_content(gen) ? static_cast<long long>(gen) : -1;
}

[[noreturn]] void write_forever(const fs::path& target, std::uint64_t first_gen) {
  for (std::uint64_t gen = first_gen;; ++gen) {
    // Odd generations are private files.
    if (!corvane::write_restricted(target, generation_content(gen), gen % 2 == 1)) _exit(3);
  }
}

}  // namespace

TEST_F(StoreDir, KilledWriterLeavesAWholeFile) {
  fs::path target = dir_ / "zephyrium_chain.json";
  mode_t mask = umask(0);
  umask(mask);
  const unsigned public_mode = 0666u & ~static_cast<unsigned>(mask);
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(5, 250);
  long long last_gen = -1;
  int rounds_with_file = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_forever(target, static_cast<std::uint64_t>(round) * 1000);
    usleep(static_cast<useconds_t>(delay_ms(rng)) * 1000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own, status " << status;

    if (!fs::exists(target)) {
      ASSERT_EQ(last_gen, -1) << "a file once written disappeared";
      continue;
    }
    std::string text = read(target);
    long long gen = whole_generation(text);
    ASSERT_GE(gen, 0) << "torn file of " << text.size() << " bytes after round " << round;
    // Either this round's writer got a file through, or the previous file is still there.
    EXPECT_TRUE(gen / 1000 == round || gen == last_gen) << gen;
    EXPECT_EQ(mode_of(target), gen % 2 == 1 ? 0600u : public_mode) << gen;
    last_gen = gen;
    ++rounds_with_file;
  }
  EXPECT_GT(rounds_with_file, 0);
}
