// Reading PNG bytes held in memory with libpng, as imports and thumbnails
// do. libpng reports errors by jumping back to the caller's setjmp, so a
// reader keeps only trivially destructible locals between `png_open_read`
// and `png_destroy_read_struct`.
#pragma once

#include <png.h>

#include <cstddef>

#include "lib/command.hpp"

namespace quorvel::media {

struct PngMemorySource {
  const Bytes* bytes;
  std::size_t at = 0;
};

// The last error text libpng gave (for a log or a test; the user sees a
// Spanish text chosen by the reader).
struct PngErrorText {
  char message[256] = {};
};

// The read and info structs over `source`, errors into `errors`, with the
// limits every stored picture is read with. False, with nothing to free,
// when libpng has no memory for them.
bool png_open_read(PngMemorySource& source, PngErrorText& errors, png_structp& png, png_infop& info);

struct PngRowLayout {
  int channels = 0;
  int passes = 1;
  std::size_t row_bytes = 0;
};

// After `png_read_info`: samples of 8 bits (palettes and small grey depths
// expanded, 16-bit samples scaled down, transparency as alpha) and the
// interlace passes handled; raises a libpng error when a row is not
// width × channels bytes.
PngRowLayout png_read_as_8bit(png_structp png, png_infop info, png_uint_32 width);

}  // namespace quorvel::media
