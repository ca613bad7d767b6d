#include "lib/runtime.hpp"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace quorvel {

struct Runtime::Pools {
  Pools(unsigned workers, unsigned blocking, unsigned background, std::function<void()> background_start)
      : workers(workers), blocking(blocking), background(background), background_start(std::move(background_start)) {}
  asio::thread_pool workers;
  asio::thread_pool blocking;
  asio::thread_pool background;
  std::function<void()> background_start;
};

namespace {
unsigned default_workers() { return std::max(2U, std::thread::hardware_concurrency()); }
// Blocking work waits on disks, networks and child processes as much as it
// computes: more threads than cores.
constexpr unsigned DEFAULT_BLOCKING = 16;
// Background work is decoding: a thread per core, each below the page.
unsigned default_background() { return std::max(2U, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking, unsigned background, std::function<void()> background_start)
    : pools_(std::make_unique<Pools>(workers ? workers : default_workers(), blocking ? blocking : DEFAULT_BLOCKING,
                                     background ? background : default_background(), std::move(background_start))) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task, Priority priority) {
  if (priority == Priority::normal) return asio::post(pools_->blocking, std::move(task));
  if (!pools_->background_start) return asio::post(pools_->background, std::move(task));
  asio::post(pools_->background, [pools = pools_.get(), task = std::move(task)] {
    // A pool's threads run only its own tasks, so one flag per thread is enough.
    thread_local bool started = false;
    if (!started) {
      started = true;
      pools->background_start();
    }
    task();
  });
}

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(pools_->workers.get_executor(), delay);
  timer->async_wait([timer, task = std::move(task)](const std::error_code&) { task(); });
}

asio::any_io_executor Runtime::executor() { return pools_->workers.get_executor(); }

void Runtime::shutdown() {
  if (!pools_) return;
  pools_->workers.join();
  pools_->blocking.join();
  pools_->background.join();
}

}  // namespace quorvel
