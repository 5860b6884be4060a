#include "node/chain/state_checkpoint.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "node/chain/block_store.hpp"
#include "node/chain/chain_state.hpp"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSpacing = std::chrono::seconds(2);

// The chain's state as its lock and cache give it; nullopt when none can be had (a poisoned lock).
// The difficulty is the chain's own: the settings' data folder may name another chain's file.
std::optional<std::shared_ptr<const ChainState>> chain_state_now(SharedChain& chain, StateCache& cache,
                                                                 std::uint64_t d) {
    if (this_thread_holds_a_chain_lock()) {
        // Its holder is in the middle of a change: the state it last gave the cache is the chain's
        // unless it took it out, and then the file is all there is.
        auto s = cache.latest_state();
        if (!s) return std::nullopt;
        return s;
    }
    try {
        auto g = chain.lock();
        if (auto s = cache.shared_state_for(g.blocks(), d)) return s;
        // The cache was emptied by a change that failed: the chain's blocks tell the state.
        auto replayed = replay_chain(g.blocks(), d);
        if (!replayed) return std::nullopt;
        cache.remember_state(g.blocks(), *replayed);
        return std::make_shared<const ChainState>(std::move(*replayed));
    } catch (const PoisonedLock&) {
        return std::nullopt;
    }
}

struct Entry {
    std::shared_ptr<SharedChain> chain;
    std::shared_ptr<StateCache> cache;
    std::uint64_t token = 0;
    std::uint64_t generation = 0;
    std::uint64_t difficulty = 0;
    Clock::time_point due;
};

class Writer {
public:
    ~Writer() {
        // A forked child has no writer thread: it leaves the parent's work alone.
        if (::getpid() != owner_) return;
        flush();
        {
            std::lock_guard<std::mutex> lk(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    bool offer(const std::filesystem::path& path, SharedChain& chain, StateCache& cache, std::uint64_t difficulty) {
        auto c = chain.weak_from_this().lock();
        auto k = cache.weak_from_this().lock();
        if (!c || !k) return false;
        std::lock_guard<std::mutex> lk(mutex_);
        if (stop_) return false;
        if (!thread_.joinable()) {
            owner_ = ::getpid();
            thread_ = std::thread([this] { run(); });
        } else if (::getpid() != owner_) {
            return false;
        }
        Entry& e = entries_[path];
        e.chain = c;
        e.cache = k;
        e.difficulty = difficulty;
        // Registered again at each offer: a save of the file in between removed the last one.
        std::weak_ptr<SharedChain> wc = c;
        std::weak_ptr<StateCache> wk = k;
        e.token = register_live_chain_state(path, [wc, wk, difficulty]() -> std::optional<ChainState> {
            auto c = wc.lock();
            auto k = wk.lock();
            if (!c || !k) return std::nullopt;
            auto s = chain_state_now(*c, *k, difficulty);
            if (!s || !*s) return std::nullopt;
            return **s;
        });
        ++e.generation;
        const auto now = Clock::now();
        auto last = last_write_.find(path);
        e.due = last == last_write_.end() ? now : std::max(now, last->second + kSpacing);
        wake_.notify_all();
        return true;
    }

    void flush() {
        std::unique_lock<std::mutex> lk(mutex_);
        if (entries_.empty() || !thread_.joinable() || ::getpid() != owner_) return;
        const std::uint64_t want = ++flush_requested_;
        wake_.notify_all();
        done_.wait(lk, [&] { return flush_done_ >= want; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lk(mutex_);
        while (!stop_) {
            if (flush_requested_ > flush_done_) {
                const std::uint64_t target = flush_requested_;
                std::vector<std::filesystem::path> paths;
                for (const auto& [p, e] : entries_) paths.push_back(p);
                for (const auto& p : paths) write_entry(lk, p);
                flush_done_ = target;
                done_.notify_all();
                continue;
            }
            auto next = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (next == entries_.end() || it->second.due < next->second.due) next = it;
            if (next == entries_.end()) {
                wake_.wait(lk);
                continue;
            }
            if (next->second.due > Clock::now()) {
                wake_.wait_until(lk, next->second.due);
                continue;
            }
            write_entry(lk, next->first);
        }
    }

    // Writes one pending file with the writer's lock let go for the work.
    void write_entry(std::unique_lock<std::mutex>& lk, const std::filesystem::path& path) {
        auto it = entries_.find(path);
        if (it == entries_.end()) return;
        const Entry e = it->second;
        lk.unlock();
        bool registered = true;
        bool written = false;
        if (auto s = chain_state_now(*e.chain, *e.cache, e.difficulty); s && *s) {
            const std::string text = chain_state_file_text(**s);
            written = write_chain_state_checkpoint(path, e.token, **s, text, registered);
        }
        lk.lock();
        last_write_[path] = Clock::now();
        it = entries_.find(path);
        if (it == entries_.end() || it->second.generation != e.generation) return;  // a newer offer is due
        if (written || !registered) {
            unregister_live_chain_state(path, e.token);
            entries_.erase(it);
        } else {
            it->second.due = Clock::now() + kSpacing;  // a failed write is tried again
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::map<std::filesystem::path, Entry> entries_;
    std::map<std::filesystem::path, Clock::time_point> last_write_;
    std::uint64_t flush_requested_ = 0, flush_done_ = 0;
    bool stop_ = false;
    pid_t owner_ = ::getpid();
    std::thread thread_;
};

Writer& writer() {
    static Writer w;  // flushed when the program ends
    return w;
}

}  // namespace

bool offer_state_checkpoint(const std::filesystem::path& path, SharedChain& chain, StateCache& cache,
                            std::uint64_t difficulty) {
    return writer().offer(path, chain, cache, difficulty);
}

void flush_state_checkpoints() { writer().flush(); }

}  // namespace corvane
