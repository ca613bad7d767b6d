#include "platform/huge_pages.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvel::platform {

namespace {

constexpr const char* HUGE_PAGES_TUNABLE = "glibc.malloc.hugetlb=1";

// The bracketed word of /sys/kernel/mm/transparent_hugepage/enabled, as
// "always [madvise] never" reads.
std::string kernel_huge_pages_mode() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::stringstream text;
  text << file.rdbuf();
  const std::string line = text.str();
  const auto open = line.find('[');
  const auto close = line.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

std::optional<std::string> huge_pages_tunables(const char* tunables, const std::string& kernel_mode,
                                               const char* preload) {
  if (kernel_mode != "madvise") return std::nullopt;
  if (preload != nullptr && *preload != '\0') return std::nullopt;
  const std::string current = tunables != nullptr ? tunables : "";
  if (current.find("glibc.malloc.hugetlb") != std::string::npos) return std::nullopt;
  return current.empty() ? std::string(HUGE_PAGES_TUNABLE) : current + ":" + HUGE_PAGES_TUNABLE;
}

void start_with_huge_pages(char** argv) {
  const char* before = std::getenv("GLIBC_TUNABLES");
  const std::optional<std::string> previous = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  auto tunables = huge_pages_tunables(before, kernel_huge_pages_mode(), std::getenv("LD_PRELOAD"));
  if (!tunables) return;
  if (::setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started over: the processes this one starts get the environment it
  // was given.
  if (previous)
    ::setenv("GLIBC_TUNABLES", previous->c_str(), 1);
  else
    ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace quorvel::platform
