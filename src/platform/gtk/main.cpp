// The executable's entry: unless this process was started to develop one
// camera RAW file, the allocator's pools and how pages paint are settled
// first, then everything happens
// in run(). The window does not start over for huge pages as the
// command-line tool does: starting twice would cost every start-up a second
// loading of all its libraries.
#include "media/raw.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/memory_pages.hpp"
#include "platform/painting.hpp"
#include "platform/gtk/startup_trace.hpp"

int main(int argc, char** argv) {
  if (auto status = quorvel::media::run_raw_developer(argc, argv)) return *status;
  quorvel::platform::limit_allocator_pools();
  quorvel::platform::trace_startup("main");
  quorvel::platform::paint_on_processor_without_gpu();
  return quorvel::platform::run(argc, argv);
}
