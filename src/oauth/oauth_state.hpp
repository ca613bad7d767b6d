// Process-wide state of the one pending Google sign-in: its cancel signal.
#pragma once

#include <functional>
#include <mutex>

namespace quorvel::oauth {

class OAuthState {
 public:
  // Installs the cancel signal of a new pending sign-in, replacing any other.
  void set_cancel(std::function<void()> cancel) {
    std::lock_guard lock(mutex_);
    cancel_ = std::move(cancel);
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
};

}  // namespace quorvel::oauth
