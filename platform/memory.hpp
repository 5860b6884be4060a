// The process's heap: how many allocator arenas its threads share, and giving free pages back.
#pragma once

namespace platform {

// Bounds the allocator's arenas: every blocking-pool thread that parses a chain otherwise keeps an
// arena of its own, and their free pages stay with the process. Large buffers are mapped on
// their own and given back when freed.
void bound_allocator_arenas();

// Gives the free pages of every arena back to the system; spaced by the caller (it walks the heap).
void give_back_free_memory();

}  // namespace platform
