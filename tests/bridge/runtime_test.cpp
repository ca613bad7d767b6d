#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/thread_priority.hpp"

namespace quorvel {
namespace {

int own_niceness() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Blocking work runs below the program's priority, each thread lowered once
// before its first task; command tasks keep the program's priority.
TEST(Runtime, BlockingThreadsRunInTheBackgroundFromTheirFirstTask) {
  const int base = own_niceness();
  const int expected = std::min(base + platform::BACKGROUND_NICENESS, 19);
  std::mutex lock;
  std::map<pid_t, int> starts;
  std::vector<int> seen;
  {
    Runtime runtime(2, 3, [&] {
      {
        std::lock_guard<std::mutex> hold(lock);
        ++starts[gettid()];
      }
      platform::run_in_background();
    });
    std::vector<std::future<void>> done;
    for (int i = 0; i < 40; ++i) {
      auto p = std::make_shared<std::promise<void>>();
      done.push_back(p->get_future());
      runtime.spawn_blocking([&, p] {
        {
          std::lock_guard<std::mutex> hold(lock);
          seen.push_back(own_niceness());
        }
        p->set_value();
      });
    }
    std::promise<int> worker;
    runtime.spawn([&worker] { worker.set_value(own_niceness()); });
    for (auto& f : done) f.get();
    EXPECT_EQ(worker.get_future().get(), base);
  }
  ASSERT_EQ(seen.size(), 40u);
  for (int niceness : seen) EXPECT_EQ(niceness, expected);
  EXPECT_GE(starts.size(), 1u);
  EXPECT_LE(starts.size(), 3u);
  for (const auto& [thread, count] : starts) EXPECT_EQ(count, 1) << "thread " << thread;
}

}  // namespace
}  // namespace quorvel
