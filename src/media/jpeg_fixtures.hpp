// Test JPEG files written by libjpeg itself.
#pragma once

#include <stdio.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lib/command.hpp"

namespace quorvel::media::fixtures {

// A JPEG written by libjpeg, with an EXIF orientation when `orientation` > 1,
// Huffman-coded or else arithmetic-coded, with a restart marker every
// `restart_rows` rows of blocks when that is above 0.
inline Bytes write_jpeg(std::uint32_t width, std::uint32_t height, int components, const std::vector<std::uint8_t>& pixels,
                 int orientation = 1, bool arithmetic = false, int restart_rows = 0) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 98, TRUE);
  info.arith_code = arithmetic ? TRUE : FALSE;
  info.restart_in_rows = restart_rows;
  jpeg_start_compress(&info, TRUE);
  if (orientation > 1) {
    // "Exif\0\0", a little-endian TIFF header and one IFD entry: 0x0112 SHORT 1.
    const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                 static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
  }
  while (info.next_scanline < height) {
    JSAMPROW row = const_cast<std::uint8_t*>(pixels.data()) + info.next_scanline * width * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(out, out + size);
  free(out);
  return bytes;
}

}  // namespace quorvel::media::fixtures
