#include "media/png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace quorvel::media {
namespace {

std::uint32_t be32(const Bytes& b, size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The chunk types of a PNG file in order.
std::vector<std::string> chunk_types(const Bytes& png) {
  std::vector<std::string> types;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    std::uint32_t length = be32(png, at);
    types.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  return types;
}

TEST(EncodePngRgb, WritesAPlainEightBitRgbFileWithoutExtraChunks) {
  const std::uint32_t width = 3, height = 2;
  std::vector<std::uint8_t> pixels(width * height * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 13);
  auto png = encode_png_rgb(width, height, pixels.data());
  ASSERT_TRUE(png) << png.error();

  std::vector<std::string> types = chunk_types(*png);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  for (size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
  // IHDR: width, height, bit depth 8, colour type 2 (RGB), no interlace.
  EXPECT_EQ(be32(*png, 16), width);
  EXPECT_EQ(be32(*png, 20), height);
  EXPECT_EQ((*png)[24], 8);
  EXPECT_EQ((*png)[25], 2);
  EXPECT_EQ((*png)[28], 0);

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
  EXPECT_EQ(decoded, pixels);
}

TEST(EncodePngRgb, AnEmptyPictureFailsWithTheEncodersText) {
  std::uint8_t pixel[3] = {};
  auto png = encode_png_rgb(0, 1, pixel);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), "Invalid IHDR data");
}

}  // namespace
}  // namespace quorvel::media
