// The asynchronous run-time that command bodies run on: a pool of worker
// threads, a separate pool for long blocking work, and timers that wait
// without occupying a worker.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

namespace quorvel {

class Runtime {
 public:
  // `workers` threads run command tasks; `blocking` threads take work that
  // blocks for long (camera-RAW development, child processes, decoding
  // stored pictures). `blocking_start`, when given, runs on each blocking
  // thread once, before its first task.
  explicit Runtime(unsigned workers = 0, unsigned blocking = 0, std::function<void()> blocking_start = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool.
  void spawn_blocking(std::function<void()> task);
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
