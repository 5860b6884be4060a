#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

void bound_allocator_arenas() { (void)::mallopt(M_ARENA_MAX, 2); }

void give_back_free_memory() { (void)::malloc_trim(0); }

}  // namespace platform
