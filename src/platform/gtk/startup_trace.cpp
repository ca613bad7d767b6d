#include "platform/gtk/startup_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace quorvel::platform {

bool startup_traced() {
  static const bool traced = std::getenv("QUORVEL_STARTUP_TRACE") != nullptr;
  return traced;
}

double wall_clock_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

void trace_startup(std::string_view what) {
  if (!startup_traced()) return;
  std::fprintf(stderr, "quorvel-startup %.1f %.*s\n", wall_clock_ms(), static_cast<int>(what.size()), what.data());
}

}  // namespace quorvel::platform
