#include "platform/memory_pages.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quorvel::platform {

void release_pages(void* data, std::size_t size) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + size) / page * page;
  // A failure leaves the pages where they were: nothing is lost.
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void trim_free_memory() { ::malloc_trim(0); }

std::optional<int> window_allocator_pools(const char* arena_env, const char* tunables) {
  if (arena_env != nullptr && *arena_env != '\0') return std::nullopt;
  if (tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max") != nullptr) return std::nullopt;
  // Two: the page's command calls rarely allocate at once, and an import's
  // threads take large buffers seldom.
  return 2;
}

void limit_allocator_pools() {
  if (auto pools = window_allocator_pools(std::getenv("MALLOC_ARENA_MAX"), std::getenv("GLIBC_TUNABLES")))
    ::mallopt(M_ARENA_MAX, *pools);
}

}  // namespace quorvel::platform
