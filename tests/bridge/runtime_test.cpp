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

// What each kind of task saw of its thread's priority.
struct Seen {
  std::mutex lock;
  std::vector<int> normal, background, worker;
  std::map<pid_t, int> starts;  // background threads lowered, and how often

  void note(std::vector<int>& into) {
    const int niceness = own_niceness();
    std::lock_guard<std::mutex> hold(lock);
    into.push_back(niceness);
  }
};

// Work nobody waits for runs below the program's priority, each background
// thread lowered once before its first task; blocking work the user waits
// for and command tasks keep the program's priority, also when they come
// after a burst of background work, interleaved with it.
TEST(Runtime, EachBlockingTaskRunsAtThePriorityOfItsKind) {
  const int base = own_niceness();
  const int lowered = std::min(base + platform::BACKGROUND_NICENESS, 19);
  Seen seen;
  {
    Runtime runtime(2, 3, 2, [&] {
      {
        std::lock_guard<std::mutex> hold(seen.lock);
        ++seen.starts[gettid()];
      }
      platform::run_in_background();
    });
    std::vector<std::future<void>> done;
    auto spawn = [&](Priority priority, std::vector<int>& into) {
      auto p = std::make_shared<std::promise<void>>();
      done.push_back(p->get_future());
      runtime.spawn_blocking(
          [&, p] {
            seen.note(into);
            p->set_value();
          },
          priority);
    };
    for (int i = 0; i < 20; ++i) spawn(Priority::background, seen.background);
    for (int i = 0; i < 40; ++i)
      spawn(i % 2 ? Priority::background : Priority::normal, i % 2 ? seen.background : seen.normal);
    for (int i = 0; i < 10; ++i) spawn(Priority::normal, seen.normal);
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    runtime.spawn([&, p] {
      seen.note(seen.worker);
      p->set_value();
    });
    for (auto& f : done) f.get();
  }
  ASSERT_EQ(seen.normal.size(), 30u);
  ASSERT_EQ(seen.background.size(), 40u);
  for (int niceness : seen.normal) EXPECT_EQ(niceness, base);
  for (int niceness : seen.background) EXPECT_EQ(niceness, lowered);
  EXPECT_EQ(seen.worker, std::vector<int>{base});
  EXPECT_GE(seen.starts.size(), 1u);
  EXPECT_LE(seen.starts.size(), 2u);
  for (const auto& [thread, count] : seen.starts) EXPECT_EQ(count, 1) << "thread " << thread;
}

}  // namespace
}  // namespace quorvel
