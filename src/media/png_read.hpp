// Reading PNG bytes held in memory with libpng, as imports and thumbnails
// do. libpng reports errors by jumping back to the caller's setjmp, so a
// reader keeps only trivially destructible locals between `png_open_read`
// and `png_destroy_read_struct`.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdio>

#include "lib/command.hpp"

namespace quorvel::media {

struct PngMemorySource {
  const Bytes* bytes;
  std::size_t at = 0;
  // Set by `png_open_read` when a chunk claims more bytes than the file
  // has left: the first read then fails.
  bool short_chunk = false;
};

// Whether every chunk up to IEND fits in `bytes`. libpng sizes a chunk's
// buffer by its declared length before it reads the chunk (our chunk limit
// is only a warning to it), so a few hundred bytes claiming a 1 GB text
// chunk would have it allocate that much before the file is found short.
// Bytes without the PNG signature are libpng's to refuse.
bool png_chunks_fit(const Bytes& bytes);
// The same for an open file, read where it lies; leaves it at its start.
bool png_file_chunks_fit(std::FILE* file);

// The last error text libpng gave (for a log or a test; the user sees a
// Spanish text chosen by the reader).
struct PngErrorText {
  char message[256] = {};
};

// The read and info structs over `source`, errors into `errors`, with the
// limits every stored picture is read with; a file whose chunks don't fit
// fails on its first read. False, with nothing to free,
// when libpng has no memory for them.
bool png_open_read(PngMemorySource& source, PngErrorText& errors, png_structp& png, png_infop& info);

struct PngRowLayout {
  int channels = 0;
  int passes = 1;
  std::size_t row_bytes = 0;
};

// Reads `bytes` with libpng: `body(png, info, outcome)` runs between the
// set-up (`png_open_read`) and the clean-up, and gives `ok` when it returns.
// A libpng error inside it (a damaged file, or one the body raises with
// png_error after setting `outcome`) ends the read with the outcome then
// held, `damaged` unless set; `no_memory` when libpng can't start. libpng
// leaves `body` by longjmp: its locals must be trivially destructible.
template <class Outcome, class Body>
Outcome png_read_with(const Bytes& bytes, Outcome ok, Outcome damaged, Outcome no_memory, Body&& body) {
  PngMemorySource source{&bytes};
  PngErrorText errors;
  png_structp png = nullptr;
  png_infop info = nullptr;
  if (!png_open_read(source, errors, png, info)) return no_memory;
  volatile Outcome outcome = damaged;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return outcome;
  }
  body(png, info, outcome);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

// After `png_read_info`: samples of 8 bits (palettes and small grey depths
// expanded, 16-bit samples scaled down, transparency as alpha) and the
// interlace passes handled; raises a libpng error when a row is not
// width × channels bytes.
PngRowLayout png_read_as_8bit(png_structp png, png_infop info, png_uint_32 width);

}  // namespace quorvel::media
