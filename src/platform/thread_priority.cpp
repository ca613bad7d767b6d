#include "platform/thread_priority.hpp"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace quorvel::platform {

void run_in_background() {
  // On Linux a thread has a nice value of its own, addressed by its thread id.
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return;
  setpriority(PRIO_PROCESS, self, now + BACKGROUND_NICENESS);
}

}  // namespace quorvel::platform
