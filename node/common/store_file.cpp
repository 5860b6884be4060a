/*
 * The replacing writes fill a temporary file in the target's folder, flush it, rename it over the
 * target and then flush the folder, so the target name never shows a half-written file.
 * store_file() picks between that path, a fixed-name sibling and a plain write in place;
 * overwrite_closing_tail() extends a file without rewriting it. The step helpers first ask
 * injected(), so a test can make one step fail on its own thread. Temporary names carry the
 * writer's process id, which remove_stale_temp_files() reads back to delete leftovers of processes
 * that have ended.
 */
#include "node/common/store_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"

namespace corvane {
namespace {

using store_testing::Step;

// Borrowed, not owned: the Hooks object must outlive its use on this thread, and null switches
// injection off.
thread_local const store_testing::Hooks* t_hooks = nullptr;

// The injected failure for `step`, if the test seam asks for one.
std::optional<int> injected(Step step) {
  if (t_hooks != nullptr && t_hooks->fail_at == step) return t_hooks->fail_errno;
  return std::nullopt;
}

tl::unexpected<std::string> injected_failure(int error_number) {
  return fail(platform::system_error_text(error_number));
}

// Decodes UTF-8, putting U+FFFD in place of each maximal invalid sequence.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // Lead bytes outside these three ranges keep len 0 and are replaced alone. The narrowed bounds
    // refuse overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t k = 1;
    if (len != 0) {
      for (; k < len && i + k < s.size(); ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xBF);
        if (!ok) break;
      }
    }
    if (len != 0 && k == len) {
      out.append(s.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    // k counts the bytes that fit before the break, so the offending byte is looked at again: E2
    // 82 41 gives one U+FFFD for the first two bytes, then A.
    i += k;
  }
  return out;
}

// A target split the way the writes need it: the folder to create, the folder that receives the
// temporary file, and the file name when there is one ("a/.." and "/" have none).
struct TargetParts {
  std::filesystem::path parent;
  std::filesystem::path temp_folder;
  std::optional<std::string> name;
};

// Works on the text, dropping trailing slashes and "/." first, so a/x.json/./ and a/x.json split
// alike into parent a and name x.json. A bare x.json has an empty parent, for which
// create_folder() does nothing.
TargetParts split_target(const std::filesystem::path& target) {
  std::string s = target.native();
  auto strip_slashes = [&] {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
  };
  strip_slashes();
  while (s.size() > 2 && s.ends_with("/.")) {
    s.resize(s.size() - 2);
    strip_slashes();
  }
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  std::string head;
  if (slash != std::string::npos) head = slash == 0 ? "/" : s.substr(0, slash);
  TargetParts parts;
  if (s != "/") parts.parent = head;
  if (last.empty() || last == "." || last == "..") {
    parts.temp_folder = target;
  } else {
    parts.temp_folder = head;
    parts.name = last;
  }
  return parts;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// A folder made for a private file is private too.
Result<void> create_folder(const std::filesystem::path& folder, bool restrict = false) {
  if (folder.empty()) return {};
  if (auto e = injected(Step::create_folder)) return injected_failure(*e);
  return platform::create_folders(folder, restrict ? platform::FileAccess::owner_only : platform::FileAccess::standard);
}

Result<void> write_step(platform::WriteFile& file, std::string_view bytes) {
  if (auto e = injected(Step::write)) {
    // A fail_errno of 0 stands for a write cut short, which has no system error of its own.
    if (*e == 0) return fail("failed to write whole buffer");
    return injected_failure(*e);
  }
  return file.write_all(bytes);
}

Result<void> flush_and_close(platform::WriteFile& file) {
  if (auto e = injected(Step::flush)) return injected_failure(*e);
  // The content must reach the disk before the rename; otherwise a crash could leave the final
  // name on a file whose bytes were never stored.
  if (auto r = file.sync(); !r) return r;
  return file.close();
}

Result<void> rename_step(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto e = injected(Step::rename)) return injected_failure(*e);
  return platform::replace_file(from, to);
}

Result<void> sync_folder_step(const std::filesystem::path& folder) {
  if (auto e = injected(Step::sync_folder)) return injected_failure(*e);
  return platform::sync_folder(folder);
}

// After the rename the file already holds the new content: a folder that cannot be flushed only
// leaves the rename's durability open, so the save is done and the failure is a warning.
void flush_folder_after_rename(const std::filesystem::path& folder, const std::filesystem::path& target) {
  if (auto r = sync_folder_step(folder); !r) {
    std::string line = "⚠️  Dossier de " + target.string() + " non synchronise apres l'ecriture : " + r.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

void restrict_temp(platform::WriteFile& file, const std::filesystem::path& target) {
  Result<void> r;
  if (auto e = injected(Step::restrict)) {
    r = injected_failure(*e);
  } else {
    r = file.restrict_to_owner();
  }
  if (!r) {
    std::string line = "⚠️  Impossible de restreindre les droits de " + target.string() + " : " + r.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

// Everything of a write through a temporary file up to the rename; the folder is not flushed.
Result<void> publish_through_temp(const std::filesystem::path& path, const TargetParts& parts,
                                  std::string_view bytes, bool restrict, bool* name_taken = nullptr) {
  if (auto r = create_folder(parts.parent, restrict); !r) return r;

  std::array<std::uint8_t, 6> random{};
  if (t_hooks != nullptr && t_hooks->temp_random) {
    random = *t_hooks->temp_random;
  } else {
    platform::random_bytes(random);
  }
  // In the target's own folder, because a rename is atomic only within one file system; the random
  // part keeps two threads of one process apart.
  std::filesystem::path temp = restricted_temp_path(path, platform::current_pid(), random);

  if (auto e = injected(Step::create_file)) return injected_failure(*e);
  // A private file is created readable by its owner only, so no byte is ever visible to others.
  auto created = platform::create_new_file(
      temp, restrict ? platform::FileAccess::owner_only : platform::FileAccess::standard);
  if (!created) return tl::unexpected(created.error());
  platform::WriteFile file = std::move(*created);
  if (t_hooks != nullptr && t_hooks->on_temp_created) t_hooks->on_temp_created(temp);

  if (restrict) restrict_temp(file, path);

  Result<void> r = write_step(file, bytes);
  if (r) r = flush_and_close(file);
  if (r) r = name_taken ? platform::publish_new_file(temp, path, *name_taken) : rename_step(temp, path);
  // Each step runs only if the one before succeeded, so one cleanup serves them all; the close
  // result no longer matters and the first error is returned.
  if (!r) {
    (void)file.close();
    platform::remove_file(temp);
  }
  return r;
}

Result<void> write_through_temp(const std::filesystem::path& path, std::string_view bytes, bool restrict) {
  TargetParts parts = split_target(path);
  if (auto r = publish_through_temp(path, parts, bytes, restrict); !r) return r;
  flush_folder_after_rename(parts.temp_folder, path);
  return {};
}

Result<void> write_through_sibling(const std::filesystem::path& path, std::string_view bytes) {
  TargetParts parts = split_target(path);
  if (auto r = create_folder(parts.parent); !r) return r;
  // The name is fixed, so two saves of one target must not overlap: both would open the same
  // temporary file.
  std::filesystem::path temp = sibling_temp_path(path);
  if (auto e = injected(Step::create_file)) return injected_failure(*e);
  auto opened = platform::open_truncated(temp);
  if (!opened) return tl::unexpected(opened.error());
  if (t_hooks != nullptr && t_hooks->on_temp_created) t_hooks->on_temp_created(temp);
  // A sibling left by a failure is overwritten by the next save, so it is not removed here.
  if (auto r = write_step(*opened, bytes); !r) return r;
  if (auto r = flush_and_close(*opened); !r) return r;
  if (auto r = rename_step(temp, path); !r) return r;
  flush_folder_after_rename(parts.temp_folder, path);
  return {};
}

Result<void> write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  if (auto e = injected(Step::create_file)) return injected_failure(*e);
  auto opened = platform::open_truncated(path);
  if (!opened) return tl::unexpected(opened.error());
  if (auto r = write_step(*opened, bytes); !r) return r;
  return opened->close();
}

}  // namespace

Result<void> store_file(const std::filesystem::path& path, std::string_view bytes, StoreWrite how) {
  switch (how) {
    case StoreWrite::replace:
      return write_through_temp(path, bytes, false);
    case StoreWrite::replace_private:
      return write_through_temp(path, bytes, true);
    case StoreWrite::sibling_tmp:
      return write_through_sibling(path, bytes);
    case StoreWrite::in_place:
      return write_in_place(path, bytes);
  }
  return fail("unknown store write");
}

// Puts tail over the closing byte at offset at, in place. For the file [1,2] with at 4 and closing
// ], the tail ,3] gives [1,2,3], and the next call needs at 6. The tail must bring its own closing
// byte for that next call to pass the check.
Result<void> overwrite_closing_tail(const std::filesystem::path& path, std::size_t at, char closing,
                                    std::string_view tail) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(platform::system_error_text(errno));
  // The error number is passed by value before close() runs, since close() may change errno.
  auto failed = [fd](int e) {
    ::close(fd);
    return injected_failure(e);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  char last = 0;
  // A file of another length or with another last byte is refused before anything is written. The
  // test for a negative size comes first because the cast would turn it into a huge number.
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) != at + 1 ||
      ::pread(fd, &last, 1, static_cast<off_t>(at)) != 1 || last != closing) {
    ::close(fd);
    return fail("the file is not the one last written");
  }
  if (auto e = injected(Step::write)) return failed(*e == 0 ? EIO : *e);
  std::size_t done = 0;
  while (done < tail.size()) {
    const ssize_t w = ::pwrite(fd, tail.data() + done, tail.size() - done, static_cast<off_t>(at + done));
    // A signal before any byte was written only means try again; a short write moves done on, and
    // a result of 0 is reported as EIO so that the loop cannot spin.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return failed(w < 0 ? errno : EIO);
    done += static_cast<std::size_t>(w);
  }
  if (auto e = injected(Step::flush)) return failed(*e);
  if (::fsync(fd) != 0) return failed(errno);
  if (::close(fd) != 0) return injected_failure(errno);
  return {};
}

Result<void> write_restricted(const std::filesystem::path& path, std::string_view bytes, bool restrict) {
  return write_through_temp(path, bytes, restrict);
}

Result<void> write_restricted(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                              bool restrict) {
  return write_through_temp(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                            restrict);
}

Result<void> write_restricted_new(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                  bool& name_taken) {
  // Cleared first, so that an early failure, such as a folder that cannot be created, is not read
  // as a name conflict.
  name_taken = false;
  TargetParts parts = split_target(path);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto r = publish_through_temp(path, parts, text, true, &name_taken); !r) return r;
  flush_folder_after_rename(parts.temp_folder, path);
  return {};
}

std::vector<Result<void>> write_replacing(std::span<const FileReplacement> files) {
  std::vector<Result<void>> results;
  std::vector<std::filesystem::path> folders;
  results.reserve(files.size());
  folders.reserve(files.size());
  for (const FileReplacement& f : files) {
    TargetParts parts = split_target(f.path);
    // One failure does not stop the rest: results gets a slot for each input, in input order.
    // Every file is renamed on its own, so the group is not replaced as a unit.
    results.push_back(publish_through_temp(f.path, parts, f.bytes, false));
    folders.push_back(std::move(parts.temp_folder));
  }
  // The renames that succeeded are published; one flush per folder makes them all durable.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!results[i]) continue;
    bool flushed = false;
    // Looks for an earlier success in the same folder. If files 0 and 1 share one and 0 failed, 1
    // still flushes it; if 0 succeeded, 1 skips it. Folders compare as paths, so two spellings of
    // one folder cost an extra flush and nothing more.
    for (std::size_t j = 0; j < i && !flushed; ++j) flushed = results[j] && folders[j] == folders[i];
    if (!flushed) flush_folder_after_rename(folders[i], files[i].path);
  }
  return results;
}

void set_aside_corrupt_file(const std::filesystem::path& path, std::string_view fallback_name,
                            std::int64_t unix_seconds, std::string_view parse_error) {
  std::string name = path.filename().string();
  if (name.empty() || !valid_utf8(name)) name = std::string(fallback_name);
  // The copy set aside stays in the same folder: x.json at 1700000000 becomes
  // x.json.corrupt.1700000000.
  const std::filesystem::path backup = path.parent_path() / (name + ".corrupt." + std::to_string(unix_seconds));
  std::error_code ec;
  std::filesystem::rename(path, backup, ec);
  std::string line = ec ? "⚠️  Fichier illisible " + path.string() + " (" + std::string(parse_error) +
                              ") : impossible de le mettre de cote : " + ec.message() + "\n"
                        : "⚠️  Fichier illisible " + path.string() + " (" + std::string(parse_error) +
                              ") : conserve sous " + backup.string() + "\n";
  std::fputs(line.c_str(), stderr);
}

Result<void> restrict_file_acl(const std::filesystem::path& path) { return platform::restrict_file_to_owner(path); }

std::filesystem::path mempool_path() {
  return data_dir() / "zephyrium_mempool.json";
}

std::filesystem::path restricted_temp_path(const std::filesystem::path& target, std::uint32_t pid,
                                           std::span<const std::uint8_t, 6> random) {
  TargetParts parts = split_target(target);
  // For data/x.json, pid 42 and the bytes 01 02 03 0a 0b 0c this gives
  // data/.x.json.42.0102030a0b0c.tmp. temp_file_pid() takes this form apart again, so the two must
  // change together.
  std::string name = "." + (parts.name ? utf8_lossy(*parts.name) : std::string("file")) + "." +
                     std::to_string(pid) + "." + hex_lower(random) + ".tmp";
  return parts.temp_folder / name;
}

namespace {

// The writer's process identifier when `name` has the form of restricted_temp_path's names.
std::optional<std::uint32_t> temp_file_pid(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  constexpr std::size_t random_digits = 12;
  // The length test makes the later cuts possible: 20 characters less the 4 of the suffix still
  // hold the 12 random digits.
  if (name.size() < 1 + 1 + 2 + random_digits + suffix.size() || name.front() != '.' || !name.ends_with(suffix))
    return std::nullopt;
  name.remove_suffix(suffix.size());
  std::string_view random = name.substr(name.size() - random_digits);
  for (char c : random)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  name.remove_suffix(random_digits);
  if (!name.ends_with('.')) return std::nullopt;
  name.remove_suffix(1);
  auto dot = name.rfind('.');
  // Position 0 is the leading dot, so 2 is the first place that leaves a name of at least one
  // character. For .x.json.42.0102030a0b0c.tmp the rest is .x.json.42, dot is 7 and digits is 42.
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  std::string_view digits = name.substr(dot + 1);
  // Ten digits hold the largest 32-bit value, 4294967295, and cannot overflow the 64-bit sum, so
  // the range is tested once at the end.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (pid == 0 || pid > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

}  // namespace

std::size_t remove_stale_temp_files(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  const std::uint32_t self = platform::current_pid();
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // is_regular_file() follows links, so the second test is needed to pass over a link to a file.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    auto pid = temp_file_pid(it->path().filename().native());
    if (!pid || *pid == self) continue;
    // A writer that still runs may be about to rename its file.
    auto running = platform::process_running(*pid);
    // When it cannot be told whether the process runs, the file stays. An id since reused by
    // another running process also keeps it, until a later call.
    if (!running || *running) continue;
    if (platform::remove_file(it->path())) ++removed;
  }
  return removed;
}

std::filesystem::path sibling_temp_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  // x.json gives x.json.tmp, and so does x.dat, since the extension is replaced; targets in one
  // folder therefore need different stems.
  temp.replace_extension("json.tmp");
  return temp;
}

namespace store_testing {
void set_hooks(const Hooks* hooks) { t_hooks = hooks; }
}  // namespace store_testing

}  // namespace corvane
