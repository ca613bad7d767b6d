// How the web view paints its pages. WebKitGTK paints with OpenGL by
// default; where the system has no graphics processor, OpenGL itself runs
// on the processor (Mesa's software rasteriser), and painting through it
// costs several times more per frame than painting straight on the
// processor: a screen that changes section by section then misses frames.
#pragma once

#include <filesystem>

namespace quorvel::platform {

// Whether OpenGL is drawn by the processor: Mesa is told so
// (`always_software`, the value of LIBGL_ALWAYS_SOFTWARE, set and not "0"
// or "false"), or `dri_dir` (/dev/dri) holds no render node (renderD*)
// that a graphics driver would draw through.
bool software_opengl(const char* always_software, const std::filesystem::path& dri_dir);

// With software OpenGL, and unless the user chose otherwise, the web view's
// processes paint on the processor (WEBKIT_SKIA_ENABLE_CPU_RENDERING, read
// by every web process at its start). Call before the first web view, while
// the program has one thread.
void paint_on_processor_without_gpu();

// Whether this machine's OpenGL is drawn in software: software_opengl of
// LIBGL_ALWAYS_SOFTWARE and /dev/dri, decided once.
bool opengl_in_software();

// Whether the web view composites without OpenGL: with software OpenGL,
// unless the user asked WebKit for compositing (WEBKIT_FORCE_COMPOSITING_MODE).
// The software rasteriser compiles the shaders of every kind of layer the
// first time it is drawn (a first picture or a first screen waits 50 to
// 400 ms for it) and keeps the compiled shaders and layer buffers, over
// 100 MB in the web process; painting the page straight into the window's
// buffer costs neither.
bool composite_without_opengl();

}  // namespace quorvel::platform
