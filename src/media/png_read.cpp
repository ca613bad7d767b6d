#include "media/png_read.hpp"

#include <cstdio>
#include <cstring>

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
  if (length > source->bytes->size() - source->at) png_error(png, "archivo incompleto");
  std::memcpy(out, source->bytes->data() + source->at, length);
  source->at += length;
}

}  // namespace

bool png_open_read(PngMemorySource& source, PngErrorText& errors, png_structp& png, png_infop& info) {
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, on_error, on_warning);
  if (png == nullptr) return false;
  info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, on_read);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 64u << 20);
  return true;
}

PngRowLayout png_read_as_8bit(png_structp png, png_infop info, png_uint_32 width) {
  png_set_expand(png);
  png_set_scale_16(png);
  PngRowLayout layout;
  layout.passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout.channels = png_get_channels(png, info);
  layout.row_bytes = png_get_rowbytes(png, info);
  if (layout.row_bytes != static_cast<std::size_t>(width) * layout.channels) png_error(png, "unexpected row size");
  return layout;
}

}  // namespace quorvel::media
