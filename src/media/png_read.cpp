/*
 * Sets libpng up to read a PNG held in memory and to hand out 8-bit rows. Opening walks the chunk
 * lengths first and leaves the verdict in the source; the read callback turns it into a libpng
 * error, so a short file reaches the caller through its setjmp and not through the return value.
 * The walk itself is shared by memory and open files through a small reader callback. libpng keeps
 * pointers to the source and the error text, so both must outlive the read struct.
 */
#include "media/png_read.hpp"

#include <cstdio>
#include <cstring>

#include "media/png.hpp"

namespace quorvel::media {

namespace {

void on_error(png_structp png, png_const_charp text) {
  auto* errors = static_cast<PngErrorText*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", text != nullptr ? text : "");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngMemorySource*>(png_get_io_ptr(png));
  // Compared by subtraction because `at` never passes the size, while `at + length` could wrap.
  if (source->short_chunk || length > source->bytes->size() - source->at) png_error(png, "archivo incompleto");
  std::memcpy(out, source->bytes->data() + source->at, length);
  source->at += length;
}

std::uint32_t big_endian_32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

namespace {

// Whether the chunks up to IEND of a PNG of `size` bytes fit in it, the 8
// bytes at an offset read by `read8` (false when it can't).
template <class Read8>
bool chunks_fit(std::uint64_t size, Read8&& read8) {
  std::uint8_t head[8];
  if (size < sizeof head || !read8(0, head) || !png_signature(head, sizeof head)) return true;
  // Each chunk: length, type, data, CRC.
  std::uint64_t at = sizeof PNG_SIGNATURE;
  while (size - at >= 8) {
    if (!read8(at, head)) return true;
    const std::uint64_t length = big_endian_32(head);
    // In 64 bits the sum cannot wrap. With IHDR at 8 and length 13, a 33-byte file passes (25
    // against 25) and a 32-byte one fails.
    if (length + 12 > size - at) return false;
    if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
    at += 12 + length;
  }
  // A file that stops between chunks fails on libpng's next read.
  return true;
}

}  // namespace

bool png_chunks_fit(const Bytes& bytes) {
  return chunks_fit(bytes.size(), [&](std::uint64_t at, std::uint8_t* out) {
    std::memcpy(out, bytes.data() + at, 8);
    return true;
  });
}

bool png_file_chunks_fit(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return true;
  const long size = std::ftell(file);
  // A file that cannot be measured or read counts as fitting: false means only that a chunk
  // overruns.
  const bool fit = size < 0 || chunks_fit(static_cast<std::uint64_t>(size), [&](std::uint64_t at, std::uint8_t* out) {
    return std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 && std::fread(out, 1, 8, file) == 8;
  });
  std::rewind(file);
  return fit;
}

bool png_open_read(PngMemorySource& source, PngErrorText& errors, png_structp& png, png_infop& info) {
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, on_error, on_warning);
  if (png == nullptr) return false;
  info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  source.short_chunk = !png_chunks_fit(*source.bytes);
  png_set_read_fn(png, &source, on_read);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 64u << 20);
  return true;
}

PngRowLayout png_read_as_8bit(png_structp png, png_infop info, png_uint_32 width) {
  png_set_expand(png);
  png_set_scale_16(png);
  PngRowLayout layout;
  // Transformations must be requested before the update, and the layout read after it: a 100-pixel
  // palette row with transparency then reports 4 channels and 400 bytes.
  layout.passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout.channels = png_get_channels(png, info);
  layout.row_bytes = png_get_rowbytes(png, info);
  if (layout.row_bytes != static_cast<std::size_t>(width) * layout.channels) png_error(png, "unexpected row size");
  return layout;
}

}  // namespace quorvel::media
