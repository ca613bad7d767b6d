// Work that nobody waits for as it happens (thumbnails for lists, images of
// AI requests made ahead of their request) runs beside the window's page.
// When both want the processor, the page should get it first: a page that
// waits for a core misses frames, while a thumbnail made a little later is
// not noticed. Work the user waits for keeps the program's priority, and so
// do the child processes it starts: a process starts at the priority of the
// thread that starts it.
#pragma once

namespace quorvel::platform {

// How much lower than the program's own priority a background thread runs
// on Linux (a nice value: at +10 a thread gets about a tenth of a contended
// core). On macOS a background thread takes the utility quality of service.
inline constexpr int BACKGROUND_NICENESS = 10;

// Lowers the calling thread's priority, for the rest of its life; only that
// thread changes. Does nothing where the system refuses.
void run_in_background();

}  // namespace quorvel::platform
