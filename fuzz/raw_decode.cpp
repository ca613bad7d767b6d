// Camera RAW development through LibRaw: any bytes in a DNG file end in a
// PNG or a refusal.
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "fuzz_support.hpp"
#include "media/raw.hpp"

using namespace quorvel;

namespace {

// Debian's LibRaw 0.20 overflows a buffer while naming Hasselblad models and
// aborts (fuzz/libraw-crashes/): the program survives it by developing in a
// process of its own, and the search steps around it to look for others.
bool names_hasselblad(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view name = "hasselblad";
  return std::search(data, data + size, name.begin(), name.end(), [](std::uint8_t a, char b) {
           return std::tolower(a) == b;
         }) != data + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (names_hasselblad(data, size)) return 0;
  // LibRaw itself, in this process: the program runs it in a developer
  // process of its own, where a crash ends only the development.
  const fuzz::fs::path file = fuzz::scratch() / "muestra.dng";
  fuzz::write_bytes(file, data, size);
  auto png = media::develop_raw_file(file.string());
  if (!png) {
    fuzz::require_refusal_text(png.error());
    return 0;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  fuzz::require(png_image_begin_read_from_memory(&image, png->data(), png->size()) != 0,
                "the developed PNG can't be read");
  fuzz::require(image.width > 0 && image.height > 0, "an empty development");
  png_image_free(&image);
  return 0;
}
