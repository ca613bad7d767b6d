#include "media/png.hpp"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <new>
#include <vector>

namespace quorvel::media {

namespace {

// What the libpng callbacks share: the output and the text of a failure.
struct Writer {
  Bytes* out;
  char message[256];
};

void on_error(png_structp png, png_const_charp text) {
  auto* writer = static_cast<Writer*>(png_get_error_ptr(png));
  std::snprintf(writer->message, sizeof writer->message, "%s", text != nullptr ? text : "");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* writer = static_cast<Writer*>(png_get_io_ptr(png));
  try {
    writer->out->insert(writer->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "sin memoria para el PNG");
  }
}

void on_flush(png_structp) {}

// Runs libpng. Only trivially destructible locals live here, since a failure
// returns through longjmp.
bool write_png(Writer* writer, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, writer, on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, writer, on_write, on_flush);
  // RGB, 8 bits; no chunk other than IHDR, IDAT and IEND. The picture is
  // read once, by the web view, so speed beats size: the Sub filter on every
  // row and zlib's run-length strategy at its fastest level (the default
  // level with adaptive filtering took longer than the development itself,
  // for files about 10 % smaller).
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_buffer_size(png, 1 << 20);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<Bytes> encode_png_rgb(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels) {
  Bytes out;
  // Room for the pixels themselves up front (the fast level rarely needs
  // more), so the output is not copied again and again as it grows.
  const size_t stride = static_cast<size_t>(width) * 3;
  out.reserve(stride * height + height + 1024);
  Writer writer{&out, {}};
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + y * stride);
  if (!write_png(&writer, width, height, rows.data()))
    return fail(writer.message[0] != '\0' ? writer.message : "no se pudo codificar el PNG");
  return out;
}

}  // namespace quorvel::media
