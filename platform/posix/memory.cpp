#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

void bound_allocator_arenas() {
  (void)::mallopt(M_ARENA_MAX, 2);
  // Buffers of a megabyte and more (blocks, answer frames, chain files) get pages of their own,
  // which go back to the system when freed, instead of staying in whichever arena made them.
  (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void give_back_free_memory() { (void)::malloc_trim(0); }

}  // namespace platform
