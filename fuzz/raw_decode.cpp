// Camera RAW development through LibRaw: any bytes named as a DNG end in a
// PNG or a refusal, and leave no temporary file behind.
#include <png.h>

#include <cstring>

#include "fuzz_support.hpp"
#include "media/raw.hpp"

using namespace quorvel;

namespace {

std::size_t leftovers() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fuzz::fs::directory_iterator(fuzz::fs::temp_directory_path(), ec);
       !ec && it != fuzz::fs::directory_iterator(); it.increment(ec)) {
    n += it->path().filename().string().rfind("quorvel-raw-" + std::to_string(::getpid()), 0) == 0;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Developments go to this process's scratch folder.
  ::setenv("TMPDIR", fuzz::scratch().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto png = media::decode_raw(Bytes(data, data + size), "muestra.dng");
  fuzz::require(leftovers() == 0, "a development left its temporary folder");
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
