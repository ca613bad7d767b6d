// The asynchronous run-time that command bodies run on: a pool of worker
// threads, two pools for long blocking work (one for work the user waits
// for, one for work nobody waits for), and timers that wait without
// occupying a worker.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

namespace quorvel {

// Whether someone waits for a piece of blocking work as it runs.
enum class Priority {
  // The user waits for it (an import, a development, a request being sent,
  // a file being saved): at the program's own priority, as are the child
  // processes it starts.
  normal,
  // Made ahead or for a list (thumbnails, images of requests not yet sent):
  // on threads that give way to the window's page.
  background,
};

class Runtime {
 public:
  // `workers` threads run command tasks; `blocking` threads take work that
  // blocks for long and that the user waits for (camera-RAW development,
  // child processes, imports, requests), and `background` threads the work
  // nobody waits for. `background_start`, when given, runs on each
  // background thread once, before its first task (it lowers the thread).
  explicit Runtime(unsigned workers = 0, unsigned blocking = 0, unsigned background = 0,
                   std::function<void()> background_start = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool of its `priority`. The pools share no
  // thread: a task runs at its own priority whatever ran before it, and a
  // burst of background work never keeps waited-for work from a thread.
  void spawn_blocking(std::function<void()> task, Priority priority = Priority::normal);
  // Runs `task` on a worker after `delay`; nothing waits in between.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

  // Executor of the worker pool, for asio objects (timers, sockets).
  asio::any_io_executor executor();

  // Waits until every task posted so far has finished, then stops the pools.
  void shutdown();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace quorvel
