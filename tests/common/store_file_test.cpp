/*
 * Tests how files are saved so that a reader finds the old content or the new, never a mixture,
 * and how temporary files are named, protected and cleaned up. A save goes through folder
 * creation, a temporary file, writing, flushing, renaming and a folder flush. Hooks can fix the
 * random part of the temporary name, look at the file just after it is created, or make one step
 * fail. Tests then compare the target, the names left in the folder, the access modes and the
 * warnings on stderr. Hooks, umask and environment belong to the whole process, so they are
 * restored at the end of a scope or test.
 */
#include "node/common/store_file.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/private_file.hpp"
#include "tests/common/store_fixture.hpp"

using corvane::StoreWrite;
using corvane::store_testing::Hooks;
using corvane::store_testing::Step;

namespace {

// Appears in temporary names as the twelve lowercase digits 0a1b2c3d4e5f.
constexpr std::array<std::uint8_t, 6> kRandom = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};

// Installs hooks for one scope.
struct ScopedHooks {
  // Installs the address of its own copy, so the object has to stay alive and in place during the
  // writes. The callbacks in it may still refer to the test's local variables. The destructor
  // installs null and not the earlier hooks: scopes must not be nested, and a copy of this object
  // would switch the hooks off when it ended.
  explicit ScopedHooks(const Hooks& h) : hooks(h) { corvane::store_testing::set_hooks(&hooks); }
  ~ScopedHooks() { corvane::store_testing::set_hooks(nullptr); }
  Hooks hooks;
};

// umask returns the mask it replaces, which the destructor puts back, also when a failed ASSERT
// leaves the test early. The mask holds for the whole process, threads included.
struct ScopedUmask {
  explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

}  // namespace

TEST(StoreTempName, FollowsTheTargetName) {
  struct Case {
    const char* target;
    std::uint32_t pid;
    const char* expected;
  };
  // The name is a dot, the target's last component, the process id, twelve hex digits and .tmp, in
  // the target's own folder, since a rename works only within one file system. A trailing slash is
  // ignored, as for data/history.json/. The process id uses its full unsigned range, up to
  // 4294967295.
  const Case cases[] = {
      {"data/zephyrium_chain.json", 4242, "data/.zephyrium_chain.json.4242.0a1b2c3d4e5f.tmp"},
      {"wallet_CV1abc.zphr", 7, ".wallet_CV1abc.zphr.7.0a1b2c3d4e5f.tmp"},
      {"/var/lib/z/peers.json", 4294967295u, "/var/lib/z/.peers.json.4294967295.0a1b2c3d4e5f.tmp"},
      {"data/history.json/", 1, "data/.history.json.1.0a1b2c3d4e5f.tmp"},
      {"data/e\xC3\xA9.json", 1, "data/.e\xC3\xA9.json.1.0a1b2c3d4e5f.tmp"},
      // Bytes that are not UTF-8 become U+FFFD, one per invalid sequence.
      {"data/\xFF\xC3.json", 1, "data/.\xEF\xBF\xBD\xEF\xBF\xBD.json.1.0a1b2c3d4e5f.tmp"},
      // No last component: the name is "file".
      {"", 12, ".file.12.0a1b2c3d4e5f.tmp"},
      {"/", 12, "/.file.12.0a1b2c3d4e5f.tmp"},
      {"data/..", 12, "data/../.file.12.0a1b2c3d4e5f.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corvane::restricted_temp_path(c.target, c.pid, kRandom).string(), c.expected) << c.target;
  }
  // Small bytes keep their leading zero: 0x00, 0x09 and 0x01 must print as 00, 09 and 01, or the
  // name would have fewer than twelve digits and stale file removal would not recognise it.
  const std::array<std::uint8_t, 6> high = {0xff, 0x00, 0x80, 0x09, 0xa0, 0x01};
  EXPECT_EQ(corvane::restricted_temp_path("x", 3, high).string(), ".x.3.ff008009a001.tmp");

  // The extension is replaced by json.tmp, which looks like an appended .tmp for a .json file but
  // turns "pool" into pool.json.tmp. The name has no random part, so two writers of one target
  // would share it.
  EXPECT_EQ(corvane::sibling_temp_path("data/peers.json").string(), "data/peers.json.tmp");
  EXPECT_EQ(corvane::sibling_temp_path("data/zephyrium_confpool.json").string(),
            "data/zephyrium_confpool.json.tmp");
  EXPECT_EQ(corvane::sibling_temp_path("data/pool").string(), "data/pool.json.tmp");
}

TEST_F(StoreDir, WriteUsesTheDrawnTempNameAndLeavesOnlyTheTarget) {
  fs::path target = dir_ / "a" / "b" / "zephyrium_chain.json";  // folders do not exist yet
  Hooks h;
  // Fixing the random bytes makes the temporary name predictable, so the path seen by the callback
  // can be compared with restricted_temp_path below.
  h.temp_random = kRandom;
  fs::path seen;
  h.on_temp_created = [&](const fs::path& temp) { seen = temp; };
  {
    // The hooks end with this block; the later writes in this test draw their own random names.
    ScopedHooks scoped(h);
    ASSERT_TRUE(corvane::write_restricted(target, std::string_view("{\"height\": 1}"), false));
  }
  EXPECT_EQ(seen, corvane::restricted_temp_path(target, static_cast<std::uint32_t>(getpid()), kRandom));
  EXPECT_EQ(read(target), "{\"height\": 1}");
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"zephyrium_chain.json"});

  // A second write replaces the content whole, also with a shorter text.
  ASSERT_TRUE(corvane::write_restricted(target, std::string_view("{}"), false));
  EXPECT_EQ(read(target), "{}");
  const std::vector<std::uint8_t> raw = {0x00, 0xff, 0x10};
  ASSERT_TRUE(corvane::write_restricted(target, std::span<const std::uint8_t>(raw), true));
  // The length is given because the content starts with a zero byte; without it the expected
  // string would be empty.
  EXPECT_EQ(read(target), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"zephyrium_chain.json"});
}

TEST_F(StoreDir, PrivateFileIsOwnerOnlyFromItsFirstByte) {
  ScopedUmask open_umask(0);  // the process umask must not widen or decide anything
  struct Case {
    StoreWrite how;
    unsigned mode;
  };
  // The old file is made readable by others first. The private save must still end at 0600, so the
  // mode has to come from the new file and not from the one it replaces.
  for (auto c : {Case{StoreWrite::replace_private, 0600}, Case{StoreWrite::replace, 0644}}) {
    fs::path target = dir_ / "wallet.zphr";
    put(target, "old");
    ::chmod(target.c_str(), 0644);
    unsigned temp_mode = 0;
    // Starts at 1, and the mode above at 0, so that a callback that never ran fails the checks
    // below.
    std::uintmax_t temp_size = 1;
    Hooks h;
    // Called once the temporary file exists but before it has content. Rights narrowed only after
    // writing would leave a moment in which others could open the file and read the secret.
    h.on_temp_created = [&](const fs::path& temp) {
      temp_mode = mode_of(temp);
      temp_size = fs::file_size(temp);
    };
    {
      ScopedHooks scoped(h);
      ASSERT_TRUE(corvane::store_file(target, "secret", c.how));
    }
    EXPECT_EQ(temp_mode, c.mode);
    EXPECT_EQ(temp_size, 0u);
    EXPECT_EQ(mode_of(target), c.mode);
    EXPECT_EQ(read(target), "secret");
  }
}

TEST_F(StoreDir, InjectedFailuresLeaveTheOldFileAndNoTemporary) {
  struct Case {
    Step step;
    int err;
    bool restrict;
    bool ok;
    const char* error;  // nullptr: the system text of `err`
    const char* content;
  };
  // Up to the rename, a failure ends the save with an error and the old content stays. An error
  // number of 0 at the write step stands for a write that stores too little without a system
  // error, so it has its own message. Failed restriction and folder flush are reported as success,
  // the first because the save can go on, the second because the rename has already happened.
  const Case cases[] = {
      {Step::create_folder, EACCES, true, false, nullptr, "old"},
      {Step::create_file, EEXIST, true, false, nullptr, "old"},
      {Step::write, ENOSPC, true, false, nullptr, "old"},
      {Step::write, 0, false, false, "failed to write whole buffer", "old"},
      {Step::flush, EIO, true, false, nullptr, "old"},
      {Step::rename, EBUSY, false, false, nullptr, "old"},
      // A failed restriction only warns; the write goes on. Without the flag it is never tried.
      {Step::restrict, EPERM, true, true, nullptr, "new"},
      {Step::restrict, EPERM, false, true, nullptr, "new"},
      // The new file is in place, only its folder entry may not be durable: the save is done,
      // with a warning, so that callers answer what the file holds.
      {Step::sync_folder, EIO, false, true, nullptr, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(c.step) << " restrict " << c.restrict);
    fs::path folder = dir_ / "sub";
    fs::path target = folder / "zephyrium_mempool.json";
    // All rounds use the same folder, so the old content is put back before each one.
    fs::create_directories(folder);
    put(target, "old");
    Hooks h;
    h.fail_at = c.step;
    h.fail_errno = c.err;
    // Capturing has to start before the save and be read after it, since warnings go to stderr and
    // are not part of the result.
    testing::internal::CaptureStderr();
    corvane::Result<void> r;
    {
      ScopedHooks scoped(h);
      r = corvane::write_restricted(target, std::string_view("new"), c.restrict);
    }
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.error ? std::string(c.error) : platform::system_error_text(c.err));
    }
    EXPECT_EQ(read(target), c.content);
    // Neither a failed nor a successful save may leave its temporary file in the folder.
    EXPECT_EQ(names_in(folder), std::set<std::string>{"zephyrium_mempool.json"});
    // The flag matters as well as the step: with restrict false the failure is never reached, so
    // the last branch expects no output.
    if (c.step == Step::restrict && c.restrict) {
      EXPECT_EQ(warning, "⚠️  Impossible de restreindre les droits de " + target.string() + " : " +
                             platform::system_error_text(EPERM) + "\n");
    } else if (c.step == Step::sync_folder) {
      EXPECT_EQ(warning, "⚠️  Dossier de " + target.string() + " non synchronise apres l'ecriture : " +
                             platform::system_error_text(EIO) + "\n");
    } else {
      EXPECT_EQ(warning, "");
    }
  }
}

// The same for the writes through a "json.tmp" sibling (confidential pool, peer book).
TEST_F(StoreDir, SiblingWriteWhoseFolderFlushFailsIsDone) {
  fs::path target = dir_ / "zephyrium_confpool.json";
  put(target, "old");
  Hooks h;
  // No error number is set here; the expected EIO text relies on the default in Hooks.
  h.fail_at = Step::sync_folder;
  testing::internal::CaptureStderr();
  corvane::Result<void> r;
  {
    ScopedHooks scoped(h);
    r = corvane::store_file(target, "new", corvane::StoreWrite::sibling_tmp);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "⚠️  Dossier de " + target.string() +
                                                        " non synchronise apres l'ecriture : " +
                                                        platform::system_error_text(EIO) + "\n");
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(read(target), "new");
}

TEST_F(StoreDir, RealFailuresLeaveTheOldFileAndNoTemporary) {
  // The drawn temporary name is taken by someone else's file: it is refused and left untouched.
  fs::path target = dir_ / "peers.json";
  put(target, "old");
  // Builds the very name the save is going to draw, from this process id and the same random
  // bytes, and occupies it first. The save must create its file exclusively and fail with EEXIST;
  // opening it normally would overwrite a file it does not own, and cleaning up after the failure
  // would delete it.
  fs::path taken = corvane::restricted_temp_path(target, static_cast<std::uint32_t>(getpid()), kRandom);
  put(taken, "not ours");
  {
    Hooks h;
    h.temp_random = kRandom;
    ScopedHooks scoped(h);
    auto r = corvane::write_restricted(target, std::string_view("new"), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), platform::system_error_text(EEXIST));
  }
  EXPECT_EQ(read(taken), "not ours");
  EXPECT_EQ(read(target), "old");
  fs::remove(taken);

  // The target is a folder with content: the rename fails and nothing is left behind.
  fs::path folder_target = dir_ / "blocks.json";
  // A file cannot be renamed over a directory, so this save gets as far as its last step before
  // failing.
  fs::create_directories(folder_target / "inside");
  EXPECT_FALSE(corvane::write_restricted(folder_target, std::string_view("[]"), false));
  EXPECT_TRUE(fs::is_directory(folder_target / "inside"));

  // A path without a last component cannot be replaced.
  EXPECT_FALSE(corvane::write_restricted(dir_ / "made" / "..", std::string_view("x"), false));
  // The parent of made/.. is made itself, so that folder is created before the save is refused,
  // and it stays behind empty.
  EXPECT_TRUE(fs::is_directory(dir_ / "made"));

  // The folder cannot be created because a file stands in its way.
  EXPECT_FALSE(corvane::write_restricted(target / "x.json", std::string_view("x"), false));
  // One listing covers all the failures above: a temporary file left by any of them in this folder
  // would show up here.
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"peers.json", "blocks.json", "made"}));
  EXPECT_TRUE(names_in(dir_ / "made").empty());
}

// Saves three files in one call, two in the same folder and one in another, and checks that each
// gets its own result. A failed rename must not hold back the files after it.
TEST_F(StoreDir, SeveralFilesReplacedTogetherStayIndependent) {
  struct Case {
    const char* what;
    bool first_is_folder;         // the first target is a folder with content: its rename fails
    std::optional<Step> fail_at;  // every call fails at this step
    std::vector<bool> ok;
    std::vector<std::string> content;  // of the second and third targets
  };
  const Case cases[] = {
      {"all written", false, std::nullopt, {true, true, true}, {"two", "three"}},
      {"a failed rename stops only its file", true, std::nullopt, {false, true, true}, {"two", "three"}},
      // The renames are in place, only not known to be durable: done, with one warning per folder.
      {"folders not flushed", false, Step::sync_folder, {true, true, true}, {"two", "three"}},
      {"nothing written", false, Step::flush, {false, false, false}, {"old", "old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rounds differ in whether the first target is a folder, so each starts from an empty
    // directory.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "other");
    const fs::path first = dir_ / "zephyrium_blocks.json";
    const fs::path second = dir_ / "zephyrium_chain.json";
    const fs::path third = dir_ / "other" / "zephyrium_chain.json";
    if (c.first_is_folder) fs::create_directories(first / "inside");
    put(second, "old");
    put(third, "old");
    Hooks h;
    h.fail_at = c.fail_at;
    std::vector<corvane::Result<void>> r;
    testing::internal::CaptureStderr();
    {
      ScopedHooks scoped(h);
      const corvane::FileReplacement files[] = {{first, "one"}, {second, "two"}, {third, "three"}};
      // Results come back in the order of the files passed in, one for each, which is what lets
      // r[i] be compared with ok[i].
      r = corvane::write_replacing(files);
    }
    const std::string warnings = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r[i].has_value(), c.ok[i]) << "file " << i;
    // Of the four cases just "nothing written" gets here, because in the folder flush case the
    // results are successes. EIO is again the default error of the hooks.
    if (c.fail_at && !c.ok[1]) {
      EXPECT_EQ(r[1].error(), platform::system_error_text(EIO));
    }
    const std::string unflushed = " non synchronise apres l'ecriture : " + platform::system_error_text(EIO) + "\n";
    // Three files give two warnings, because the first two share a folder, which is flushed once
    // and named by its first file. The order follows the first use of each folder.
    EXPECT_EQ(warnings, c.fail_at == Step::sync_folder ? "⚠️  Dossier de " + first.string() + unflushed +
                                                             "⚠️  Dossier de " + third.string() + unflushed
                                                       : "");
    EXPECT_EQ(read(second), c.content[0]);
    EXPECT_EQ(read(third), c.content[1]);
    if (c.first_is_folder) {
      EXPECT_TRUE(fs::is_directory(first / "inside"));
    } else if (c.ok[0] || c.fail_at == Step::sync_folder) {
      EXPECT_EQ(read(first), "one");
    }
    std::set<std::string> names = {"zephyrium_chain.json", "other"};
    // The first target did not exist beforehand. Its name is expected when it was made as a folder
    // or when the batch got as far as renaming; with a failed flush it must not appear.
    if (c.first_is_folder || c.content[0] != "old") names.insert("zephyrium_blocks.json");
    EXPECT_EQ(names_in(dir_), names);
    EXPECT_EQ(names_in(dir_ / "other"), std::set<std::string>{"zephyrium_chain.json"});
  }
}

TEST_F(StoreDir, WriteRefusedByTheSystemMidwayRemovesTheTemporary) {
  fs::path target = dir_ / "zephyrium_blocks.json";
  put(target, "old");
  // The size limit is set in a child process, so it cannot affect the other tests, and the child
  // reports through its exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file size limit makes the kernel accept part of the content, then refuse the rest.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is 4096 bytes and the content 100000, so the save fails partway. Going over the
    // limit raises SIGXFSZ, which would end the process by default; as it is ignored, write
    // returns EFBIG and the save gets the chance to remove its temporary file.
    struct rlimit lim {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto r = corvane::write_restricted(target, std::string(100000, 'x'), false);
    // _exit leaves at once without running destructors, so the child does not tear down the test
    // directory the parent still needs. Status 0 means that the save failed with exactly the
    // expected error.
    _exit(!r && r.error() == platform::system_error_text(EFBIG) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"zephyrium_blocks.json"});
}

// The four threads have the same process id, so only the random part of the temporary names keeps
// their files apart. If two shared one, the final file could mix their letters or a rename could
// find its source gone.
TEST_F(StoreDir, ConcurrentWritersNeverShareATemporary) {
  fs::path target = dir_ / "wallet_history.json";
  // Letter and length together identify the write: writer 2 in round 7 gives 5207 times the letter
  // c. Rounds stay below 100, so the lengths of two writers never overlap.
  auto content = [](int writer, int round) { return std::string(5000 + writer * 100 + round, 'a' + writer); };
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 25; ++round) {
        // Failures are counted in an atomic and checked after the threads have joined.
        // Even-numbered writers ask for a restricted file, so both kinds of save compete for the
        // target.
        if (!corvane::write_restricted(target, content(w, round), w % 2 == 0)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, 0);
  std::string text = read(target);
  ASSERT_FALSE(text.empty());
  // Works back from the file to its writer: 5207 letters c give w = 2 and round = 5207 - 5000 -
  // 200 = 7. Which write came last is open, so the test accepts any of the 100, provided the text
  // matches that write exactly.
  int w = text[0] - 'a';
  int round = static_cast<int>(text.size()) - 5000 - w * 100;
  ASSERT_TRUE(w >= 0 && w < 4 && round >= 0 && round < 25) << text.size();
  EXPECT_EQ(text, content(w, round));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"wallet_history.json"});
}

TEST_F(StoreDir, SiblingAndInPlaceWrites) {
  fs::path peers = dir_ / "net" / "peers.json";
  ASSERT_TRUE(corvane::store_file(peers, "{\"version\": 1}", StoreWrite::sibling_tmp));
  EXPECT_EQ(read(peers), "{\"version\": 1}");
  EXPECT_EQ(names_in(peers.parent_path()), std::set<std::string>{"peers.json"});
  {
    Hooks h;
    // The failure comes at the last step before the target changes, when the sibling file is
    // already written.
    h.fail_at = Step::rename;
    ScopedHooks scoped(h);
    EXPECT_FALSE(corvane::store_file(peers, "{}", StoreWrite::sibling_tmp));
  }
  EXPECT_EQ(read(peers), "{\"version\": 1}");
  // The next save overwrites a sibling left by a failure.
  ASSERT_TRUE(corvane::store_file(peers, "{\"version\": 2}", StoreWrite::sibling_tmp));
  EXPECT_EQ(read(peers), "{\"version\": 2}");
  EXPECT_EQ(names_in(peers.parent_path()), std::set<std::string>{"peers.json"});

  fs::path status = dir_ / "node_status.json";
  put(status, "a much longer old content");
  // The inode number tells the two ways of saving apart: a rename puts a new file under the name,
  // while an in-place write keeps the existing one.
  auto inode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
  };
  auto before = inode(status);
  ASSERT_TRUE(corvane::store_file(status, "{}", StoreWrite::in_place));
  // The old text was longer, so a save that did not cut the file to its new length would leave the
  // rest of it behind the two braces.
  EXPECT_EQ(read(status), "{}");
  EXPECT_EQ(inode(status), before);
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"net", "node_status.json"}));
}

TEST_F(StoreDir, NewFilesAndFoldersGetTheirOwnRightsWhateverTheUmask) {
  struct Case {
    StoreWrite how;
    const char* name;
    unsigned file_mode, folder_mode;
  };
  const Case cases[] = {
      {StoreWrite::replace, "zephyrium_blocks.json", 0644, 0755},
      {StoreWrite::replace_private, "wallet_x.zphr", 0600, 0700},
      {StoreWrite::sibling_tmp, "peers.json", 0644, 0755},
      {StoreWrite::in_place, "node_status.json", 0644, 0755},
  };
  // A mask of 0 would let overly wide rights through, and 077 would turn 0644 into 0600 and 0755
  // into 0700. The same modes under both show that the rights are set explicitly and do not depend
  // on the mask.
  for (mode_t umask_value : {mode_t{0}, mode_t{077}}) {
    ScopedUmask scoped_umask(umask_value);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " under umask " + std::to_string(umask_value));
      // The mask and the case name are part of the path, so each round needs new folders. The
      // number is printed in decimal: 077 gives u63.
      fs::path target = dir_ / ("u" + std::to_string(umask_value)) / c.name / "d" / c.name;
      // In-place writes go to an existing folder; the others make theirs.
      if (c.how == StoreWrite::in_place) {
        ASSERT_TRUE(platform::create_folders(target.parent_path(), platform::FileAccess::standard));
      }
      ASSERT_TRUE(corvane::store_file(target, "{}", c.how));
      EXPECT_EQ(mode_of(target), c.file_mode);
      EXPECT_EQ(mode_of(target.parent_path()), c.folder_mode);
      // The folder one level up was created in the same step and must have the same rights; for a
      // wallet an open parent would show the names inside.
      EXPECT_EQ(mode_of(target.parent_path().parent_path()), c.folder_mode);
    }
  }
  // An existing file and folder keep the rights their owner gave them.
  fs::path kept = dir_ / "kept.json";
  put(kept, "old");
  ::chmod(kept.c_str(), 0640);
  ::chmod(dir_.c_str(), 0750);
  ASSERT_TRUE(corvane::store_file(kept, "new", StoreWrite::in_place));
  // Creating a folder that already exists succeeds without changing it: 0750 stays, although
  // standard access would give a new folder 0755.
  ASSERT_TRUE(platform::create_folders(dir_, platform::FileAccess::standard));
  EXPECT_EQ(mode_of(kept), 0640u);
  EXPECT_EQ(mode_of(dir_), 0750u);
}

TEST_F(StoreDir, StaleTemporaryFilesOfEndedWritersAreRemoved) {
  // A writer that has ended: a child that exits at once.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The child has ended and been waited for, so its id no longer belongs to a process, as after a
  // writer that stopped during a save.
  const auto ended = static_cast<std::uint32_t>(child);
  const auto self = static_cast<std::uint32_t>(::getpid());
  auto temp = [&](const std::string& target, std::uint32_t pid) {
    return corvane::restricted_temp_path(dir_ / target, pid, kRandom).filename().string();
  };
  // These two match the full pattern and name an ended process; both conditions are needed for
  // removal.
  const std::set<std::string> stale = {temp("zephyrium_blocks.json", ended), temp("wallet_x.zphr", ended)};
  // Each entry misses one condition: its process still runs, or its name differs from the pattern
  // in the number of digits, their case or the leading dot. Removing the file of a running writer
  // would make that writer's rename fail.
  const std::set<std::string> kept = {
      temp("zephyrium_chain.json", self),  // our own write in progress
      temp("zephyrium_chain.json", 1),     // a running process
      "zephyrium_blocks.json",
      "peers.json.tmp",
      ".zephyrium_blocks.json." + std::to_string(ended) + ".0a1b2c3d4e5.tmp",   // 11 digits
      ".zephyrium_blocks.json." + std::to_string(ended) + ".0A1B2C3D4E5F.tmp",  // not our digits
      "zephyrium_blocks.json." + std::to_string(ended) + ".0a1b2c3d4e5f.tmp",   // not hidden
  };
  for (const auto& n : stale) put(dir_ / n, "partial");
  for (const auto& n : kept) put(dir_ / n, "x");
  fs::create_directory(dir_ / temp("folder.json", ended));  // only files go
  // The count covers removed files only. The directory with a matching name is neither removed nor
  // counted, and is therefore added to the expected names below.
  EXPECT_EQ(corvane::remove_stale_temp_files(dir_), stale.size());
  std::set<std::string> left = kept;
  left.insert(temp("folder.json", ended));
  EXPECT_EQ(names_in(dir_), left);
  // A folder that does not exist is no error, just nothing to remove.
  EXPECT_EQ(corvane::remove_stale_temp_files(dir_ / "missing"), 0u);
}

TEST_F(StoreDir, RestrictFileAclNarrowsAnExistingFile) {
  fs::path file = dir_ / "settings.json";
  put(file, "{}");
  ::chmod(file.c_str(), 0664);
  // Only the mode changes, from 0664 to 0600; the content is checked below.
  ASSERT_TRUE(corvane::restrict_file_acl(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read(file), "{}");

  // A symlink is refused rather than followed to some other file.
  fs::path other = dir_ / "other";
  put(other, "x");
  ::chmod(other.c_str(), 0644);
  fs::create_symlink(other, dir_ / "link");
  EXPECT_FALSE(corvane::restrict_file_acl(dir_ / "link"));
  // The file behind the link keeps its rights, which shows that the refusal came before any
  // change.
  EXPECT_EQ(mode_of(other), 0644u);
  EXPECT_FALSE(corvane::restrict_file_acl(dir_ / "missing"));
}

TEST(MempoolPath, FollowsTheDataDirectorySetting) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* expected;
  };
  // A trailing slash does not lead to a double one, and a value that is not UTF-8 gives the same
  // default as an unset variable.
  const Case cases[] = {
      {nullptr, "./data/zephyrium_mempool.json"},
      {"/srv/zphr", "/srv/zphr/zephyrium_mempool.json"},
      {"rel/dir/", "rel/dir/zephyrium_mempool.json"},
      {"", "zephyrium_mempool.json"},  // used unchanged, even when empty
      {"\xFF\xFE", "./data/zephyrium_mempool.json"},
  };
  const char* saved = std::getenv("ZEPHYRIUM_DATA_DIR");
  // The text is copied now because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer serves only to tell whether the variable was set.
  std::string saved_value = saved ? saved : "";
  for (const auto& c : cases) {
    if (c.value) {
      setenv("ZEPHYRIUM_DATA_DIR", c.value, 1);
    } else {
      unsetenv("ZEPHYRIUM_DATA_DIR");
    }
    EXPECT_EQ(corvane::mempool_path().string(), c.expected) << (c.value ? c.value : "(unset)");
  }
  // Unset and empty are restored differently, since an empty value gives a different path than no
  // value.
  if (saved) {
    setenv("ZEPHYRIUM_DATA_DIR", saved_value.c_str(), 1);
  } else {
    unsetenv("ZEPHYRIUM_DATA_DIR");
  }
}
