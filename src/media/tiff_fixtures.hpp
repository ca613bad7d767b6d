// Test TIFF files written by libtiff itself: any byte order, classic or
// BigTIFF, 8/16/32-bit unsigned, signed or float samples, strips or tiles,
// either planar configuration, the usual compressions and predictors.
#pragma once

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/command.hpp"

namespace quorvel::media::fixtures {

struct FixturePage {
  std::uint32_t width = 4;
  std::uint32_t height = 3;
  std::uint16_t bits = 8;
  std::uint16_t samples = 1;
  // 1 unsigned, 2 signed, 3 float.
  std::uint16_t format = 1;
  // Interleaved sample values (planar 2: still given pixel by pixel); for
  // 16-bit floats the raw half-float bit patterns.
  std::vector<double> values;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = 1;
  bool low_bit_first = false;
  std::optional<std::uint16_t> photometric;
  // The kind of every extra sample (past grey or RGB); unassociated alpha
  // by default when there are 2 or 4 samples, else unspecified.
  std::optional<std::uint16_t> extra_kind;
  // YCbCr with separate planes: the chroma planes are stored this many
  // times smaller across and down (their values taken at each block's
  // top-left pixel).
  std::uint16_t chroma_step_x = 2;
  std::uint16_t chroma_step_y = 2;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint32_t tile = 0;  // tile width and height (multiples of 16); 0 for strips
  std::uint32_t rows_per_strip = 0;  // 0: one strip
  std::string description;
  std::string page_name;
  std::uint32_t subfile = 0;
  std::optional<float> x_resolution;
  std::optional<std::uint16_t> resolution_unit;
};

struct FileOptions {
  bool big_endian = false;
  bool big_tiff = false;
};

inline void put_sample(std::uint8_t* at, const FixturePage& p, double v) {
  if (p.bits == 8) {
    if (p.format == 2) *reinterpret_cast<std::int8_t*>(at) = static_cast<std::int8_t>(v);
    else *at = static_cast<std::uint8_t>(v);
  } else if (p.bits == 16) {
    std::uint16_t w = p.format == 2 ? static_cast<std::uint16_t>(static_cast<std::int16_t>(v)) : static_cast<std::uint16_t>(v);
    std::memcpy(at, &w, 2);
  } else if (p.format == 3) {
    float f = static_cast<float>(v);
    std::memcpy(at, &f, 4);
  } else {
    std::uint32_t w = p.format == 2 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int64_t>(v)))
                                    : static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
    std::memcpy(at, &w, 4);
  }
}

// The bytes of a TIFF file with `pages`, written by libtiff.
inline Bytes write_tiff(const std::vector<FixturePage>& pages, FileOptions options = {}) {
  char name[] = "/tmp/quorvel-fixture-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  std::string mode = "w";
  mode += options.big_endian ? "b" : "l";
  if (options.big_tiff) mode += "8";
  TIFF* t = TIFFOpen(name, mode.c_str());
  if (t == nullptr) return {};
  for (const auto& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, p.format);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar);
    const std::uint16_t photometric = p.photometric.value_or(p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    const std::uint16_t colours = photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR ? 3
                                  : photometric == PHOTOMETRIC_SEPARATED                            ? 4
                                                                                                    : 1;
    if (p.samples > colours) {
      const std::uint16_t kind =
          p.extra_kind.value_or(p.samples == 2 || p.samples == 4 ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_UNSPECIFIED);
      std::vector<std::uint16_t> extras(p.samples - colours, kind);
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extras.size()), extras.data());
    }
    const bool subsampled = photometric == PHOTOMETRIC_YCBCR && p.planar == PLANARCONFIG_SEPARATE;
    if (photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, p.chroma_step_x, p.chroma_step_y);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    if (p.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, p.predictor);
    if (p.low_bit_first) TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    if (!p.description.empty()) TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
    if (!p.page_name.empty()) TIFFSetField(t, TIFFTAG_PAGENAME, p.page_name.c_str());
    if (p.subfile != 0) TIFFSetField(t, TIFFTAG_SUBFILETYPE, p.subfile);
    if (p.x_resolution) {
      TIFFSetField(t, TIFFTAG_XRESOLUTION, *p.x_resolution);
      TIFFSetField(t, TIFFTAG_YRESOLUTION, *p.x_resolution);
    }
    if (p.resolution_unit) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, *p.resolution_unit);
    const std::size_t bytes = p.bits / 8;
    const bool separate = p.planar == PLANARCONFIG_SEPARATE;
    const std::size_t pixel = (separate ? 1 : p.samples) * bytes;
    const std::size_t row = p.width * pixel;
    const std::size_t planes = separate ? p.samples : 1;
    // The samples as the file stores them: plane after plane.
    std::vector<std::uint8_t> data(p.width * p.height * p.samples * bytes);
    for (std::size_t i = 0; i < p.values.size() && i < p.width * p.height * p.samples; ++i) {
      const std::size_t px = i / p.samples, k = i % p.samples;
      const std::size_t at = separate ? (k * p.width * p.height + px) * bytes : i * bytes;
      if (p.bits == 16 && p.format == 3) {
        std::uint16_t w = static_cast<std::uint16_t>(p.values[i]);
        std::memcpy(data.data() + at, &w, 2);
      } else {
        put_sample(data.data() + at, p, p.values[i]);
      }
    }
    // A block of `columns` × `rows` samples of `plane` from (x, y). The
    // chroma planes of separate YCbCr are reduced by their steps, each of
    // their rows stored at the start of a full row's place (as libtiff's
    // JPEG codec takes them): the block is then only as long as its rows.
    auto block = [&](std::size_t plane, std::uint32_t x, std::uint32_t y, std::uint32_t columns, std::uint32_t rows) {
      const bool reduced = subsampled && plane > 0;
      const std::uint32_t sx = reduced ? p.chroma_step_x : 1, sy = reduced ? p.chroma_step_y : 1;
      const std::uint32_t stored_rows = (rows + sy - 1) / sy;
      std::vector<std::uint8_t> out(static_cast<std::size_t>(columns) * stored_rows * pixel, 0);
      for (std::uint32_t r = 0; r < stored_rows; ++r)
        for (std::uint32_t c = 0; c * sx < columns; ++c) {
          const std::uint32_t fy = y + r * sy, fx = x + c * sx;
          if (fy >= p.height || fx >= p.width) continue;
          std::memcpy(out.data() + (static_cast<std::size_t>(r) * columns + c) * pixel,
                      data.data() + plane * row * p.height + fy * row + fx * pixel, pixel);
        }
      return out;
    };
    if (p.tile != 0) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, p.tile);
      TIFFSetField(t, TIFFTAG_TILELENGTH, p.tile);
      for (std::size_t plane = 0; plane < planes; ++plane)
        for (std::uint32_t y = 0; y < p.height; y += p.tile)
          for (std::uint32_t x = 0; x < p.width; x += p.tile) {
            auto tile = block(plane, x, y, p.tile, p.tile);
            TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, y, 0, static_cast<std::uint16_t>(plane)), tile.data(),
                                 static_cast<tmsize_t>(tile.size()));
          }
    } else {
      const std::uint32_t rps = p.rows_per_strip != 0 ? p.rows_per_strip : p.height;
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
      const std::uint32_t strips = (p.height + rps - 1) / rps;
      for (std::size_t plane = 0; plane < planes; ++plane)
        for (std::uint32_t s = 0; s < strips; ++s) {
          auto strip = block(plane, 0, s * rps, p.width, std::min(rps, p.height - s * rps));
          TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(plane * strips + s), strip.data(),
                                static_cast<tmsize_t>(strip.size()));
        }
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  std::ifstream in(name, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(name);
  return out;
}

}  // namespace quorvel::media::fixtures
