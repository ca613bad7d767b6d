// Painting on the processor where OpenGL is drawn in software.
#include "platform/painting.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quorvel::platform {

bool software_opengl(const char* always_software, const std::filesystem::path& dri_dir) {
  if (always_software != nullptr) {
    const std::string_view told = always_software;
    if (!told.empty() && told != "0" && told != "false") return true;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dri_dir, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

bool opengl_in_software() {
  static const bool software = software_opengl(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri");
  return software;
}

bool composite_without_opengl() {
  return opengl_in_software() && std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") == nullptr;
}

void paint_on_processor_without_gpu() {
  constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (std::getenv(kCpuPainting) != nullptr) return;
  if (!opengl_in_software()) return;
  ::setenv(kCpuPainting, "1", 0);
}

}  // namespace quorvel::platform
