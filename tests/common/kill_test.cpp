// A writer killed at any moment leaves either the previous file or the complete new one.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <random>

#include "node/common/store_file.hpp"
#include "tests/common/store_fixture.hpp"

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

// Writes generation after generation; after the first complete write it tells the parent
// through `ready`, so that every kill lands while a file already exists.
[[noreturn]] void write_forever(const fs::path& target, std::uint64_t first_gen, int ready) {
  for (std::uint64_t gen = first_gen;; ++gen) {
    // Odd generations are private files.
    if (!corvane::write_restricted(target, generation_content(gen), gen % 2 == 1)) _exit(3);
    if (gen == first_gen) {
      char one = 1;
      if (::write(ready, &one, 1) != 1) _exit(4);
    }
  }
}

}  // namespace

TEST_F(StoreDir, KilledWriterLeavesAWholeFile) {
  fs::path target = dir_ / "zephyrium_chain.json";
  mode_t mask = umask(0);
  umask(mask);
  const unsigned public_mode = 0666u & ~static_cast<unsigned>(mask);
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 80000);
  for (std::uint64_t round = 0; round < 10; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      write_forever(target, round * 1000, pipe_fds[1]);
    }
    close(pipe_fds[1]);
    char one = 0;
    ssize_t got = ::read(pipe_fds[0], &one, 1);
    close(pipe_fds[0]);
    // Kill at a random moment of the writes that follow the first one.
    usleep(static_cast<useconds_t>(delay_us(rng)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "writer failed before its first write, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own, status " << status;

    std::string text = read(target);
    long long gen = whole_generation(text);
    ASSERT_GE(gen, 0) << "torn file of " << text.size() << " bytes after round " << round;
    EXPECT_EQ(static_cast<std::uint64_t>(gen) / 1000, round) << gen;
    EXPECT_EQ(mode_of(target), gen % 2 == 1 ? 0600u : public_mode) << gen;
  }
}
