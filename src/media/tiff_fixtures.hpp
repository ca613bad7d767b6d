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
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 p.photometric.value_or(p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    if (p.samples == 2 || p.samples == 4) {
      std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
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
    if (p.tile != 0) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, p.tile);
      TIFFSetField(t, TIFFTAG_TILELENGTH, p.tile);
      std::vector<std::uint8_t> tile(p.tile * p.tile * pixel);
      for (std::size_t plane = 0; plane < planes; ++plane)
        for (std::uint32_t y = 0; y < p.height; y += p.tile)
          for (std::uint32_t x = 0; x < p.width; x += p.tile) {
            std::fill(tile.begin(), tile.end(), 0);
            for (std::uint32_t r = 0; r < p.tile && y + r < p.height; ++r)
              std::memcpy(tile.data() + r * p.tile * pixel,
                          data.data() + plane * row * p.height + (y + r) * row + x * pixel,
                          std::min<std::size_t>(p.tile, p.width - x) * pixel);
            TIFFWriteTile(t, tile.data(), x, y, 0, static_cast<std::uint16_t>(plane));
          }
    } else {
      const std::uint32_t rps = p.rows_per_strip != 0 ? p.rows_per_strip : p.height;
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
      const std::uint32_t strips = (p.height + rps - 1) / rps;
      for (std::size_t plane = 0; plane < planes; ++plane)
        for (std::uint32_t s = 0; s < strips; ++s) {
          const std::uint32_t rows = std::min(rps, p.height - s * rps);
          TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(plane * strips + s),
                                data.data() + plane * row * p.height + s * rps * row, rows * row);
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
