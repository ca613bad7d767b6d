#include "platform/memory_pages.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace quorvel::platform {
namespace {

TEST(MemoryPages, TheWindowKeepsTwoAllocatorPoolsUnlessTheUserChoseTheirNumber) {
  EXPECT_EQ(window_allocator_pools(nullptr, nullptr), 2);
  EXPECT_EQ(window_allocator_pools("", "glibc.malloc.hugetlb=1"), 2);
  EXPECT_EQ(window_allocator_pools("8", nullptr), std::nullopt);
  EXPECT_EQ(window_allocator_pools(nullptr, "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=4"), std::nullopt);
}

TEST(MemoryPages, OnlyWholePagesInsideTheRangeAreGivenBack) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = 8 * page;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* bytes = static_cast<std::uint8_t*>(mapped);
  std::memset(bytes, 7, size);
  // From the middle of page 1 to the middle of page 5: pages 2 to 4 go.
  release_pages(bytes + page + 100, 4 * page);
  EXPECT_EQ(bytes[page + 99], 7);
  EXPECT_EQ(bytes[2 * page - 1], 7);
  EXPECT_EQ(bytes[2 * page], 0);
  EXPECT_EQ(bytes[5 * page - 1], 0);
  EXPECT_EQ(bytes[5 * page], 7);
  ::munmap(mapped, size);
}

}  // namespace
}  // namespace quorvel::platform
