// Process-wide state of the one pending Google sign-in: its cancel signal.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace quorvel::oauth {

class OAuthState {
 public:
  // Makes a new sign-in the pending one: installs its cancel signal and
  // sends the signal of the sign-in it replaces. Returns the ticket that
  // `finish` takes.
  std::uint64_t begin(std::function<void()> cancel) {
    std::function<void()> older;
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      older = std::move(cancel_);
      cancel_ = std::move(cancel);
      ticket = ++ticket_;
    }
    if (older) older();
    return ticket;
  }
  // Removes the signal of sign-in `ticket` when it is still the pending one.
  void finish(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    if (ticket == ticket_) cancel_ = nullptr;
  }
  // Installs the cancel signal of a new pending sign-in, replacing any other.
  void set_cancel(std::function<void()> cancel) {
    std::lock_guard lock(mutex_);
    cancel_ = std::move(cancel);
    ++ticket_;
  }
  // Clears the signal when the sign-in ends.
  void clear() {
    std::lock_guard lock(mutex_);
    cancel_ = nullptr;
  }
  // Sends the cancel signal of the pending sign-in, if any.
  void cancel() {
    std::function<void()> cancel;
    {
      std::lock_guard lock(mutex_);
      cancel = std::move(cancel_);
      cancel_ = nullptr;
    }
    if (cancel) cancel();
  }

 private:
  std::mutex mutex_;
  std::function<void()> cancel_;
  std::uint64_t ticket_ = 0;
};

}  // namespace quorvel::oauth
