#include "platform/huge_pages.hpp"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(HugePages, TunablesAskedOnlyWhenTheyChangeSomething) {
  struct Case {
    const char* tunables;
    const char* mode;
    const char* preload;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, "madvise", nullptr, "glibc.malloc.hugetlb=1"},
      {"", "madvise", "", "glibc.malloc.hugetlb=1"},
      // The user's own tunables are kept, ours added after them.
      {"glibc.malloc.arena_max=2", "madvise", nullptr, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      // Already there (also as the user set it, or after starting over).
      {"glibc.malloc.hugetlb=1", "madvise", nullptr, std::nullopt},
      {"glibc.malloc.hugetlb=0", "madvise", nullptr, std::nullopt},
      // Nothing to gain, or nothing to ask for.
      {nullptr, "always", nullptr, std::nullopt},
      {nullptr, "never", nullptr, std::nullopt},
      {nullptr, "", nullptr, std::nullopt},
      // A preloaded watcher would not follow the new start.
      {nullptr, "madvise", "/usr/libexec/valgrind/vgpreload_core-amd64-linux.so", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tunables ? c.tunables : "(none)") + " / " + c.mode + " / " +
                 (c.preload ? c.preload : "(none)"));
    EXPECT_EQ(huge_pages_tunables(c.tunables, c.mode, c.preload), c.expected);
  }
}

}  // namespace
}  // namespace quorvel::platform
