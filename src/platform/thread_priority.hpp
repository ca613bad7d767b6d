// Work that nobody watches as it happens (decoding stored pictures for
// thumbnails and AI requests, developing camera files) runs beside the
// window's page. When both want the processor, the page should get it
// first: a page that waits for a core misses frames, while a thumbnail made
// a little later is not noticed.
#pragma once

namespace quorvel::platform {

// How much lower than the program's own priority a background thread runs
// (a nice value: at +10 a thread gets about a tenth of a contended core).
inline constexpr int BACKGROUND_NICENESS = 10;

// Lowers the calling thread's priority by BACKGROUND_NICENESS, for the rest
// of its life; only that thread changes. Does nothing where the system
// refuses.
void run_in_background();

}  // namespace quorvel::platform
