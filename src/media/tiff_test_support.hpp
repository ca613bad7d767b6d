// What the TIFF decoding tests share: small pages, decoding that reports
// its failure, and the pixels of a decoded picture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "media/tiff_decode.hpp"
#include "media/tiff_fixtures.hpp"

namespace quorvel::media::tiff_test {

using fixtures::FileOptions;
using fixtures::FixturePage;
using fixtures::write_tiff;

inline constexpr std::uint32_t W = 4;
inline constexpr std::uint32_t H = 3;
inline const double NaN = std::numeric_limits<double>::quiet_NaN();
inline const double Inf = std::numeric_limits<double>::infinity();

inline FixturePage page(std::uint16_t bits, std::vector<double> values, std::uint16_t format = 1) {
  FixturePage p;
  p.width = W;
  p.height = H;
  p.bits = bits;
  p.format = format;
  p.values = std::move(values);
  return p;
}

inline DecodedTiff decode(const Bytes& bytes) {
  auto out = decode_tiff(bytes.data(), bytes.size());
  EXPECT_TRUE(out) << out.error();
  return out ? std::move(out).value() : DecodedTiff{};
}

inline std::vector<std::vector<double>> planes_of(const Bytes& bytes, std::size_t index = 0) {
  auto out = tiff_page_planes(bytes.data(), bytes.size(), index);
  EXPECT_TRUE(out) << out.error();
  if (!out || !out->has_value()) return {};
  return **out;
}

// Channel k of every pixel (a grey raster answers its one value for all).
inline std::vector<int> channel(const Raster& r, int k) {
  std::vector<int> out;
  for (std::size_t i = 0; i < static_cast<std::size_t>(r.width) * r.height; ++i)
    out.push_back(r.pixels[i * r.channels + (r.channels == 1 ? 0 : k)]);
  return out;
}

inline std::vector<int> rgb(const Raster& r, std::size_t i) {
  if (r.channels == 1) return {r.pixels[i], r.pixels[i], r.pixels[i]};
  return {r.pixels[i * r.channels], r.pixels[i * r.channels + 1], r.pixels[i * r.channels + 2]};
}

inline Bytes fixture_file(const char* name) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/ui/images/fixtures/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An OME-XML description with one Pixels element.
inline std::string ome(const std::string& pixels, const std::string& inner = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
         "<Image ID=\"Image:0\"><Pixels " +
         pixels + ">" + inner + "</Pixels></Image></OME>";
}

}  // namespace quorvel::media::tiff_test
