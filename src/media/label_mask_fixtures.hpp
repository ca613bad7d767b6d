// Test label masks written by libpng, in every bit depth, colour type and
// interlacing the segmentation program may use.
#pragma once

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::media::fixtures {

// Writes a PNG with libpng; `label(x, y)` gives the first sample of each
// pixel, the other samples get 7 (they must be ignored).
inline void write_png(const std::filesystem::path& path, png_uint_32 width, png_uint_32 height, int depth, int color_type,
               const std::function<unsigned(png_uint_32, png_uint_32)>& label, bool interlaced = false) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("no se pudo crear " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, depth, color_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette(256, png_color{1, 2, 3});
    png_set_PLTE(png, info, palette.data(), 256);
  }
  png_write_info(png, info);
  if (depth < 8) png_set_packing(png);
  int channels = color_type == PNG_COLOR_TYPE_RGB ? 3 : color_type == PNG_COLOR_TYPE_RGBA ? 4
                 : color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  std::size_t bytes = depth == 16 ? 2 : 1;
  int passes = interlaced ? png_set_interlace_handling(png) : 1;
  std::vector<png_byte> row(width * channels * bytes);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      for (png_uint_32 x = 0; x < width; ++x) {
        for (int ch = 0; ch < channels; ++ch) {
          unsigned v = ch == 0 ? label(x, y) : 7;
          png_byte* p = row.data() + (x * channels + ch) * bytes;
          if (bytes == 2) {
            p[0] = static_cast<png_byte>(v >> 8);
            p[1] = static_cast<png_byte>(v & 0xFF);
          } else {
            p[0] = static_cast<png_byte>(v);
          }
        }
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

}  // namespace quorvel::media::fixtures
