// Giving memory back to the system: a large buffer read once from front to
// back can shrink behind its reader, the allocator can be asked to let go of
// what it keeps, and the window's allocator keeps few pools.
#pragma once

#include <cstddef>
#include <optional>

namespace quorvel::platform {

// Hands the whole pages inside [`data`, `data` + `size`) back to the system
// (the buffer stays allocated; those bytes read as zeros afterwards). Only
// for buffers of which nothing in that range is read again.
void release_pages(void* data, std::size_t size);

// Hands the allocator's free memory back to the system: after a large piece
// of work made of many middle-sized buffers (a picture's compressed strips),
// which the allocator would otherwise keep for later.
void trim_free_memory();

// The allocator's pools for the window process, unless the user chose their
// number (`arena_env`, MALLOC_ARENA_MAX, or glibc.malloc.arena_max in
// `tunables`, GLIBC_TUNABLES): nothing when left to the user.
std::optional<int> window_allocator_pools(const char* arena_env, const char* tunables);

// Keeps the window's allocator to window_allocator_pools: by default glibc
// gives each of many threads a pool of its own, and the memory a large
// import leaves spread over them stays with the process while the web view
// needs it for the picture. Call first in main, while the program has one
// thread.
void limit_allocator_pools();

}  // namespace quorvel::platform
