// Turns every way of quitting into one protocol that gives the page a chance
// to save before the process ends.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvel {

class CloseProtocol {
 public:
  struct Hooks {
    // Sends "app-close-requested" to the page; failures are the hook's to drop.
    std::function<void()> emit_close_requested;
    // Asks the shell to end the process with a code.
    std::function<void(int)> exit;
    // Starts `body` on a new thread (the watchdog).
    std::function<void(std::function<void()>)> start_thread;
    // Sleeps the calling thread.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Told when the watchdog ends a close the page never answered, before
    // the exit; may be empty.
    std::function<void()> unanswered{};
    std::chrono::milliseconds watchdog_delay{8000};
  };

  explicit CloseProtocol(Hooks hooks);

  // A window asks to close: true when the close must be prevented.
  bool on_window_close_requested();
  // An exit request, with its code when the program asked for it: true when
  // it must be prevented.
  bool on_exit_requested(std::optional<int> code);
  // A native menu event; only "quit" acts.
  void on_menu_event(std::string_view id);
  // The one-shot close prompt.
  void ask_to_close();
  // The page is done: exit with code 0.
  void app_exit();

  bool close_asked() const { return close_asked_.load(); }
  bool close_ready() const { return close_ready_.load(); }

 private:
  void exit_watchdog();

  Hooks hooks_;
  std::atomic<bool> close_asked_{false};
  std::atomic<bool> close_ready_{false};
};

}  // namespace quorvel
