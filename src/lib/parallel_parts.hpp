// Work over a large picture cut into consecutive parts, one thread each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {

// How many parts `count` items make, each at least `least` items, one per
// core and at most 8.
inline unsigned part_count(std::size_t count, std::size_t least) {
  const std::size_t cores = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<unsigned>(std::clamp<std::size_t>(count / std::max<std::size_t>(least, 1), 1, cores));
}

// Calls fn(part, from, to) for each of `parts` consecutive ranges of
// [0, count), the first on this thread and the others on threads of their
// own (on this one too when no thread can be started).
template <class Fn>
void for_parts(std::size_t count, unsigned parts, Fn&& fn) {
  auto run = [&](unsigned k) { fn(k, count * k / parts, count * (k + 1) / parts); };
  std::vector<std::thread> pool;
  try {
    for (unsigned k = 1; k < parts; ++k) pool.emplace_back(run, k);
  } catch (const std::system_error&) {
    for (unsigned k = static_cast<unsigned>(pool.size()) + 1; k < parts; ++k) run(k);
  }
  run(0);
  for (auto& t : pool) t.join();
}

}  // namespace quorvel
