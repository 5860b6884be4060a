/*
 * Keeps the last parsed chain state and transaction pool in memory and hands them out as shared
 * read-only values. Each cache pairs one parsed value with the stat stamp of its file, and reuses
 * the value only when a new stamp is equal and old enough. On a miss the load functions parse the
 * file again, while the kept functions return nothing, leaving the caller to choose the blocking
 * load. A value already handed out stays alive with its holder after the cache moves on.
 */
#include "node/web/view_data.hpp"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "node/chain/chain_state.hpp"
#include "node/common/settings.hpp"
#include "node/common/store_file.hpp"
#include "node/pools/txpool.hpp"

namespace corvane {
namespace {

struct FileStamp {
  std::string path;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileStamp stamp_of(const std::filesystem::path& path) {
  FileStamp s;
  s.path = path.string();
  struct stat st {};
  // A failed stat leaves the other fields at zero, so two stamps of a missing file are equal and
  // what was loaded for it can be kept too.
  if (::stat(s.path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = ns_of(st.st_mtim);
  s.ctime_ns = ns_of(st.st_ctim);
  return s;
}

// A stamp can be trusted once the file has been left alone for a while.
bool settled(const FileStamp& s) {
  if (!s.exists) return true;
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::int64_t quiet_ns = 2'000'000'000;
  // The later time counts: a file written at 10.0 s is unsettled at 11.5 s (1.5e9 ns) and settled
  // at 12.5 s. A time in the future gives a negative age, hence unsettled.
  return ns_of(now) - std::max(s.mtime_ns, s.ctime_ns) > quiet_ns;
}

template <class T>
class FileCache {
 public:
  std::shared_ptr<const T> kept(const std::filesystem::path& path) {
    FileStamp stamp = stamp_of(path);
    std::lock_guard lock(mutex_);
    if (value_ && stamp_ == stamp && settled(stamp)) return value_;
    return nullptr;
  }

  template <class Load>
  std::shared_ptr<const T> get(const std::filesystem::path& path, Load load) {
    // Taken before the read: a file replaced during the read leaves a stamp that no longer
    // matches, so the next request reads again.
    FileStamp stamp = stamp_of(path);
    {
      std::lock_guard lock(mutex_);
      if (value_ && stamp_ == stamp && settled(stamp)) return value_;
    }
    // Parsing happens outside the lock so that it holds up no other request. Two misses at once
    // may both parse; the last to finish is the one kept.
    auto fresh = std::make_shared<const T>(load());
    std::lock_guard lock(mutex_);
    value_ = fresh;
    stamp_ = std::move(stamp);
    return fresh;
  }

 private:
  std::mutex mutex_;
  std::optional<FileStamp> stamp_;
  std::shared_ptr<const T> value_;
};

FileCache<ChainState>& state_cache() {
  static FileCache<ChainState> cache;
  return cache;
}

FileCache<std::vector<MempoolTx>>& pool_cache() {
  static FileCache<std::vector<MempoolTx>> cache;
  return cache;
}

}  // namespace

std::shared_ptr<const ChainState> load_state_view() {
  return state_cache().get(chain_state_path(), [] { return load_chain_state(); });
}

std::shared_ptr<const std::vector<MempoolTx>> load_pool_view() {
  return pool_cache().get(mempool_path(), [] { return load_mempool(); });
}

ViewData load_view_data() { return {load_state_view(), load_pool_view()}; }

std::optional<ViewData> kept_view_data() {
  auto state = state_cache().kept(chain_state_path());
  if (!state) return std::nullopt;
  auto pool = pool_cache().kept(mempool_path());
  if (!pool) return std::nullopt;
  return ViewData{std::move(state), std::move(pool)};
}

std::shared_ptr<const std::vector<MempoolTx>> kept_pool_view() { return pool_cache().kept(mempool_path()); }

}  // namespace corvane
