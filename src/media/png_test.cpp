/*
 * Checks the encoder from outside: pictures are encoded, then decoded with libpng and compared
 * sample by sample with what went in. Two helpers carry most tests: one walks the chunk list to
 * check the file's structure, the other reads the file back into 16-bit values whatever its depth.
 * The pixel patterns are computed, not random, so a failure repeats on each run.
 */
#include "media/png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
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
  // Ending exactly at the file's size shows that no stray bytes follow the last chunk and that no
  // length runs past the end.
  EXPECT_EQ(at, png.size());
  return types;
}

TEST(EncodePngRgb, WritesAPlainEightBitRgbFileWithoutExtraChunks) {
  const std::uint32_t width = 3, height = 2;
  std::vector<std::uint8_t> pixels(width * height * 3);
  // The 18 samples run from 0 to 221 without repeating, so swapped channels or rows cannot go
  // unnoticed.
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
  // IHDR's data starts at 16, after the 8 signature bytes and the chunk's length and type; that
  // puts the height at 20, the depth at 24, the colour type at 25 and the interlace method at 28.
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
  // A match at position 0 is a prefix test: the reason may follow the fixed text.
  EXPECT_EQ(png.error().rfind(ENCODE_FAILED_TEXT, 0), 0u) << png.error();
}

// The samples libpng reads back from `png`, as 16-bit values for 16-bit
// files; also its IHDR fields.
struct Decoded {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  std::vector<std::uint16_t> samples;
  bool ok = false;
};

Decoded read_back(const Bytes& png) {
  Decoded d;
  png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(read);
  struct Source {
    const Bytes* bytes;
    size_t at;
  } source{&png, 0};
  // A libpng error lands here, and the caller sees `ok` still false, since it is set only after
  // the whole file was read.
  if (setjmp(png_jmpbuf(read))) {
    png_destroy_read_struct(&read, &info, nullptr);
    return d;
  }
  // libpng takes a plain function pointer, so the lambda captures nothing and finds its source
  // through the io pointer.
  png_set_read_fn(read, &source, [](png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    if (n > s->bytes->size() - s->at) png_error(p, "short");
    std::memcpy(out, s->bytes->data() + s->at, n);
    s->at += n;
  });
  png_read_info(read, info);
  int interlace = 0;
  png_get_IHDR(read, info, &d.width, &d.height, &d.bit_depth, &d.colour_type, &interlace, nullptr, nullptr);
  const size_t row_bytes = png_get_rowbytes(read, info);
  std::vector<std::uint8_t> rows(row_bytes * d.height);
  std::vector<png_bytep> pointers(d.height);
  for (png_uint_32 y = 0; y < d.height; ++y) pointers[y] = rows.data() + y * row_bytes;
  png_read_image(read, pointers.data());
  // Reads on through IEND, so damage after the last row also fails the decoding.
  png_read_end(read, nullptr);
  png_destroy_read_struct(&read, &info, nullptr);
  if (d.bit_depth == 16) {
    // PNG stores 16-bit samples high byte first: 0x12, 0x34 becomes 0x1234, which compares
    // directly with the machine-order input.
    for (size_t i = 0; i + 1 < rows.size(); i += 2) d.samples.push_back(static_cast<std::uint16_t>(rows[i] << 8 | rows[i + 1]));
  } else {
    d.samples.assign(rows.begin(), rows.end());
  }
  d.ok = true;
  return d;
}

TEST(EncodePng, EveryLayoutReadsBackExactlyWithOneStripOrMany) {
  struct Case {
    std::uint32_t width, height;
    int channels, bit_depth;
  } cases[] = {
      {1, 1, 1, 8},     {3, 2, 3, 8},       {7, 5, 4, 8},        {5, 3, 2, 8},     {9, 4, 1, 16},
      {4, 7, 3, 16},    {13, 11, 4, 16},    {1601, 409, 3, 8},   {999, 1003, 1, 8}, {2001, 517, 4, 16},
      {1, 3000, 3, 8},  {70001, 3, 1, 16},
  };
  // Indexed by channel count, 1 to 4; slot 0 is only filler.
  static const int COLOUR_TYPES[5] = {0, 0, 4, 2, 6};
  for (const auto& c : cases) {
    const size_t count = static_cast<size_t>(c.width) * c.height * c.channels;
    std::vector<std::uint8_t> bytes8;
    std::vector<std::uint16_t> bytes16;
    std::uint32_t seed = c.width * 31 + c.height;
    auto next = [&]() {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    // Smooth areas and noise, so that both runs and literals are coded.
    for (size_t i = 0; i < count; ++i) {
      // Samples 0 to 96 are noise, 97 to 290 a ramp that rises by one every five samples, and from
      // 291 the noise returns.
      const std::uint32_t v = (i / 97) % 3 == 0 ? next() : static_cast<std::uint32_t>(i / 5);
      // For 16 bits, a value below 256 fills both bytes (0x12 gives 0x1212), while larger ones can
      // give unequal bytes (0x1234 gives 0x4634), so that a byte-order mistake shows.
      if (c.bit_depth == 8) bytes8.push_back(static_cast<std::uint8_t>(v));
      else bytes16.push_back(static_cast<std::uint16_t>(v * 257));
    }
    for (unsigned threads : {1u, 0u}) {
      PngPixels p;
      p.width = c.width;
      p.height = c.height;
      p.channels = c.channels;
      p.bit_depth = c.bit_depth;
      p.data = c.bit_depth == 8 ? static_cast<const void*>(bytes8.data()) : static_cast<const void*>(bytes16.data());
      auto png = encode_png(p, threads);
      ASSERT_TRUE(png) << png.error();
      Decoded d = read_back(*png);
      ASSERT_TRUE(d.ok) << c.width << "x" << c.height;
      EXPECT_EQ(d.width, c.width);
      EXPECT_EQ(d.height, c.height);
      EXPECT_EQ(d.bit_depth, c.bit_depth);
      EXPECT_EQ(d.colour_type, COLOUR_TYPES[c.channels]);
      // The decoder widens 8-bit samples to 16 bits, so the expected ones are widened too.
      std::vector<std::uint16_t> want = c.bit_depth == 8 ? std::vector<std::uint16_t>(bytes8.begin(), bytes8.end()) : bytes16;
      ASSERT_EQ(d.samples, want) << c.width << "x" << c.height << " channels " << c.channels << " threads " << threads;
    }
  }
}

TEST(EncodePng, ALargePictureIsSeveralIdatChunksOfOneStreamAndTheSameBytesOnAnyThreadCount) {
  const std::uint32_t width = 1200, height = 1000;
  std::vector<std::uint8_t> pixels(width * height * 3);
  // The first term repeats every 256 bytes and the second changes it every 2048, so the data
  // compresses without being uniform.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
  // Channels, depth and stride keep their defaults: packed 8-bit RGB.
  PngPixels p;
  p.width = width;
  p.height = height;
  p.data = pixels.data();
  auto one = encode_png(p, 1);
  auto many = encode_png(p, 8);
  ASSERT_TRUE(one && many);
  EXPECT_EQ(*one, *many);
  auto types = chunk_types(*one);
  // More than one IDAT shows that the picture really was split; otherwise equal bytes on 1 and 8
  // threads would prove little.
  EXPECT_GT(std::count(types.begin(), types.end(), "IDAT"), 1);
  Decoded d = read_back(*one);
  ASSERT_TRUE(d.ok);
  // The four-iterator form also compares the lengths, so missing or extra samples fail.
  EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.end(), pixels.begin(), pixels.end()));
}

TEST(EncodePng, RowsAreReadAtTheirStride) {
  // 3 × 2 grey pixels in rows of 8 bytes: the padding never shows.
  std::uint8_t rows[16] = {1, 2, 3, 99, 99, 99, 99, 99, 4, 5, 6, 99, 99, 99, 99, 99};
  PngPixels p;
  p.width = 3;
  p.height = 2;
  p.channels = 1;
  p.data = rows;
  // The second row starts at byte 8, with the 4; taken as packed, it would start at byte 3 and
  // read 99s.
  p.stride = 8;
  auto png = encode_png(p);
  ASSERT_TRUE(png);
  EXPECT_EQ(read_back(*png).samples, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace quorvel::media
