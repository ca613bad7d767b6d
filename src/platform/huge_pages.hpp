// Large buffers on huge pages. Developing a camera picture or decoding a big
// TIFF touches hundreds of megabytes of fresh memory, and each 4 KiB page
// costs a fault; on Linux the kernel can back such buffers with 2 MiB pages
// when the allocator asks for them, which glibc does only when told so at
// start-up. The executables therefore start over once with that setting.
#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// The value GLIBC_TUNABLES should take to ask for huge pages, or nothing
// when the process should carry on as it is: huge pages are off or already
// given to every buffer ("never", "always"), the setting is already there
// (also when the user chose it), or a preloaded library (a debugger, a
// sanitizer, a profiler) watches the process and would not follow it.
std::optional<std::string> huge_pages_tunables(const char* tunables, const std::string& kernel_mode,
                                               const char* preload);

// Starts the executable over with huge pages asked for when
// huge_pages_tunables says so; returns when it does not, or when starting
// over fails (the program then simply runs on ordinary pages). Call first
// thing in main, before any thread or file exists.
void start_with_huge_pages(char** argv);

}  // namespace quorvel::platform
