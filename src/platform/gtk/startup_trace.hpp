// Start-up profile of the window, for the cold-start benchmark: with the
// environment variable QUORVEL_STARTUP_TRACE set, each step of start-up and
// the first answers of the scheme handler print one line to standard error,
// "quorvel-startup <wall-clock ms> <what>", and the page is told to print its
// own marks the same way. Without the variable nothing is printed.
#pragma once

#include <string_view>

namespace quorvel::platform {

// Whether start-up is being traced (read once).
bool startup_traced();

// Prints `what` with the current wall-clock time when tracing.
void trace_startup(std::string_view what);

// The current wall-clock time in milliseconds, as the trace prints it.
double wall_clock_ms();

}  // namespace quorvel::platform
