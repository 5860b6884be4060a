// The chain-state file as a checkpoint written behind the chain: at most every two seconds while
// blocks arrive and at once when they have stopped, by a thread of its own, never with the chain
// lock held across the write. Until the file shows a chain's state, this process's readers of the
// state (load_chain_state) get it from the chain.
#pragma once
#include <cstdint>
#include <filesystem>

namespace corvane {

class SharedChain;
class StateCache;

// Asks for the file at `path` to be brought to the chain's state; called with the chain lock held,
// once the block file holds the chain, and the cache is given the chain's state before the lock
// is let go; `difficulty` is the chain's (blocks never change it). False when the chain and its
// cache are not shared (the caller writes the file now).
bool offer_state_checkpoint(const std::filesystem::path& path, SharedChain& chain, StateCache& cache,
                            std::uint64_t difficulty);

// Writes every pending checkpoint now and returns once each was tried (before a program ends its
// chain work, and for tests that read the file).
void flush_state_checkpoints();

}  // namespace corvane
