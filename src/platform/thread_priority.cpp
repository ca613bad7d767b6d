#include "platform/thread_priority.hpp"

#if defined(__APPLE__)
#include <pthread/qos.h>
#else
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quorvel::platform {

void run_in_background() {
#if defined(__APPLE__)
  pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
#else
  // On Linux a thread has a nice value of its own, addressed by its thread id.
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return;
  setpriority(PRIO_PROCESS, self, now + BACKGROUND_NICENESS);
#endif
}

}  // namespace quorvel::platform
