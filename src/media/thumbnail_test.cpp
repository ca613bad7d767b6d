#include "media/thumbnail.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "media/png.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

struct Decoded {
  std::uint32_t width = 0, height = 0;
  int channels = 0, bit_depth = 0;
  std::vector<std::uint8_t> pixels;
};

// libpng's simplified reader, in the file's own format.
Decoded decode(const Bytes& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  Decoded d;
  d.width = image.width;
  d.height = image.height;
  d.channels = static_cast<int>(PNG_IMAGE_PIXEL_CHANNELS(image.format));
  d.bit_depth = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0 ? 16 : 8;
  d.pixels.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr)) << image.message;
  return d;
}

Bytes encode(std::uint32_t width, std::uint32_t height, int channels, int bit_depth, const void* data) {
  PngPixels p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.bit_depth = bit_depth;
  p.data = data;
  auto png = encode_png(p, 1);
  EXPECT_TRUE(png) << png.error();
  return *png;
}

TEST(ThumbnailSize, ScalesTheShorterSideDownToTheThumbnailSideAndCapsTheLongerOne) {
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {
      {4096, 3072, 341, 256},   // a large field
      {640, 480, 341, 256},     // a small one
      {3072, 4096, 256, 341},   // portrait
      {256, 256, 256, 256},     // already thumbnail-sized
      {100, 50, 100, 50},       // never scaled up
      {10000, 300, 1024, 31},   // a long strip: the longer side is capped
      {1, 5000, 1, 1024},       // a line keeps at least one pixel
  };
  for (const auto& c : cases) {
    const ThumbnailSize s = thumbnail_size(c.w, c.h);
    EXPECT_EQ(s.width, c.tw) << c.w << "×" << c.h;
    EXPECT_EQ(s.height, c.th) << c.w << "×" << c.h;
  }
}

TEST(ThumbnailPng, EachPixelIsTheAverageOfTheAreaItCovers) {
  // 1024 × 512 RGB (halved: each thumbnail pixel covers 2 × 2): quadrants
  // red, green, blue and a fine black and white checker, which averages to
  // mid grey.
  const std::uint32_t w = 1024, h = 512;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 3;
      const bool right = x >= w / 2, bottom = y >= h / 2;
      if (!right && !bottom) p[0] = 200;
      if (right && !bottom) p[1] = 150;
      if (!right && bottom) p[2] = 100;
      if (right && bottom) std::memset(p, (x + y) % 2 ? 255 : 0, 3);
    }
  }
  auto thumb = thumbnail_png(encode(w, h, 3, 8, px.data()));
  ASSERT_TRUE(thumb) << thumb.error();
  const Decoded d = decode(*thumb);
  ASSERT_EQ(d.width, 512u);
  ASSERT_EQ(d.height, 256u);
  ASSERT_EQ(d.channels, 3);
  const auto at = [&d](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = d.pixels.data() + (std::size_t{y} * d.width + x) * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(10, 10), (std::vector<int>{200, 0, 0}));
  EXPECT_EQ(at(500, 10), (std::vector<int>{0, 150, 0}));
  EXPECT_EQ(at(10, 250), (std::vector<int>{0, 0, 100}));
  EXPECT_EQ(at(500, 250), (std::vector<int>{128, 128, 128}));
}

TEST(ThumbnailPng, KeepsTheChannelsAndMakesSixteenBitPicturesEightBit) {
  // Grey with alpha, 16 bits, 600 × 400, one value all over.
  const std::uint32_t w = 600, h = 400;
  std::vector<std::uint16_t> px(std::size_t{w} * h * 2);
  for (std::size_t i = 0; i < px.size(); i += 2) {
    px[i] = 0x8080;
    px[i + 1] = 0xffff;
  }
  auto thumb = thumbnail_png(encode(w, h, 2, 16, px.data()));
  ASSERT_TRUE(thumb) << thumb.error();
  const Decoded d = decode(*thumb);
  EXPECT_EQ(d.width, 384u);
  EXPECT_EQ(d.height, 256u);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.bit_depth, 8);
  EXPECT_EQ(d.pixels[0], 0x80);
  EXPECT_EQ(d.pixels[1], 0xff);

  // A small RGBA picture comes back as it is.
  std::vector<std::uint8_t> rgba(8 * 6 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  auto small = thumbnail_png(encode(8, 6, 4, 8, rgba.data()));
  ASSERT_TRUE(small) << small.error();
  const Decoded s = decode(*small);
  EXPECT_EQ(s.width, 8u);
  EXPECT_EQ(s.height, 6u);
  EXPECT_EQ(s.pixels, rgba);
}

TEST(ThumbnailPng, RefusesWhatIsNotAWholePngInSpanish) {
  std::vector<std::uint8_t> px(64 * 64 * 3, 90);
  Bytes png = encode(64, 64, 3, 8, px.data());
  Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  const Bytes cases[] = {Bytes{}, Bytes{'n', 'o', ' ', 'e', 's'}, truncated};
  for (const Bytes& bytes : cases) {
    auto thumb = thumbnail_png(bytes);
    ASSERT_FALSE(thumb);
    EXPECT_EQ(thumb.error(), "No se pudo leer la imagen guardada");
  }
}


TEST(DisplayVersion, SizeKeepsTheShapeWithinTheLongestSide) {
  struct Case {
    std::uint32_t w, h, longest, dw, dh;
  };
  const Case cases[] = {
      {4096, 4096, 2048, 2048, 2048},  // halved
      {4096, 3072, 2048, 2048, 1536},  // landscape
      {3000, 9000, 2048, 683, 2048},   // portrait, rounded
      {20000, 3, 2048, 2048, 1},       // a strip keeps at least one row
      {1500, 1000, 2048, 1500, 1000},  // never enlarged
  };
  for (const auto& c : cases) {
    const ThumbnailSize s = display_size(c.w, c.h, c.longest);
    EXPECT_EQ(s.width, c.dw) << c.w << "×" << c.h;
    EXPECT_EQ(s.height, c.dh) << c.w << "×" << c.h;
  }
}

TEST(SmallVersions, AreTheVersionsMadeLaterFromTheStoredPicture) {
  // Large enough to be reduced in bands by several threads, with sides
  // that do not divide evenly: every band edge falls inside a block of
  // source rows of uneven height. Grey and RGB.
  const std::uint32_t w = 4001, h = 3003;
  for (int channels : {1, 3}) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * channels);
    std::uint32_t seed = 11;
    for (auto& v : px) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(seed >> 24);
    }
    for (std::uint32_t y = 0; y < h; ++y) px[std::size_t{y} * w * channels] = static_cast<std::uint8_t>(y);
    auto made = small_versions(px.data(), w, h, channels, 1500);
    ASSERT_TRUE(made) << made.error();
    const Bytes stored = encode(w, h, channels, 8, px.data());
    auto thumbnail = thumbnail_png(stored);
    auto display = thumbnail_png(stored, 1500);
    ASSERT_TRUE(thumbnail && display);
    const Decoded made_thumbnail = decode(made->thumbnail);
    EXPECT_EQ(made_thumbnail.pixels, decode(*thumbnail).pixels) << channels;
    ASSERT_TRUE(made->display_pixels) << channels;
    EXPECT_EQ(made->display_pixels->width, 1500u);
    const auto& reduced = made->display_pixels->data;
    EXPECT_EQ(std::vector<std::uint8_t>(reduced.begin(), reduced.end()), decode(*display).pixels) << channels;
  }
}

TEST(DisplayVersion, AveragesAreasAndLeavesSmallPicturesAsStored) {
  // 3000 × 1500 RGB, each 3 × 3 block one value: the 1000 × 500 version
  // shows every block as one pixel of the same colour; a fine checker in
  // the right half averages to grey.
  const std::uint32_t w = 3000, h = 1500;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 3;
      if (x < w / 2) {
        p[0] = static_cast<std::uint8_t>((x / 3) % 251);
        p[1] = static_cast<std::uint8_t>((y / 3) % 241);
        p[2] = 7;
      } else {
        std::memset(p, (x + y) % 2 ? 255 : 0, 3);
      }
    }
  }
  auto shown = thumbnail_png(encode(w, h, 3, 8, px.data()), 1000);
  ASSERT_TRUE(shown) << shown.error();
  const Decoded d = decode(*shown);
  ASSERT_EQ(d.width, 1000u);
  ASSERT_EQ(d.height, 500u);
  ASSERT_EQ(d.channels, 3);
  for (std::uint32_t y : {0u, 123u, 499u}) {
    for (std::uint32_t x : {0u, 77u, 499u}) {
      const std::uint8_t* p = d.pixels.data() + (std::size_t{y} * d.width + x) * 3;
      EXPECT_EQ(p[0], x % 251) << x << "," << y;
      EXPECT_EQ(p[1], y % 241) << x << "," << y;
      EXPECT_EQ(p[2], 7);
    }
  }
  // 9 pixels a block, 4 or 5 of them white: 113 or 142, never black or white.
  const std::uint8_t grey = d.pixels[(std::size_t{250} * d.width + 750) * 3];
  EXPECT_TRUE(grey == 113 || grey == 142) << int{grey};

  // Within the size: the stored bytes themselves, not decoded again.
  Bytes small = encode(640, 480, 3, 8, px.data());
  auto same = thumbnail_png(small, 2048);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, small);
  // A damaged file still fails in Spanish when it must be decoded.
  Bytes big = encode(w, h, 3, 8, px.data());
  Bytes truncated(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(big.size() / 2));
  auto broken = thumbnail_png(truncated, 1000);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "No se pudo leer la imagen guardada");
}

TEST(DisplayVersion, ACanvasSizeAskedFirstLeavesTheLargerVersionToFollowWithoutDecodingAgain) {
  // 4096 × 2048 RGB in 2 × 2 blocks of one value: the 2048 version holds
  // every block whole, so the 512 version made from it is the one the
  // stored file gives.
  const std::uint32_t w = 4096, h = 2048;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
  std::uint32_t seed = 5;
  for (std::uint32_t y = 0; y < h; y += 2) {
    for (std::uint32_t x = 0; x < w; x += 2) {
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const auto v = static_cast<std::uint8_t>(seed >> 24);
        for (std::uint32_t k = 0; k < 4; ++k) px[((std::size_t{y} + k / 2) * w + x + k % 2) * 3 + c] = v;
      }
    }
  }
  const Bytes stored = encode(w, h, 3, 8, px.data());
  testing::TempDir dir;
  const auto file = dir / "img.png";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));

  auto canvas = display_version_png(file, stored, 512);
  ASSERT_TRUE(canvas) << canvas.error();
  const Decoded made = decode(*canvas);
  EXPECT_EQ(made.width, 512u);
  EXPECT_EQ(made.pixels, decode(thumbnail_png(stored, 512).value()).pixels);
  // The larger version comes from what the first one kept; the thumbnail
  // was never made here.
  auto larger = recall_small_version(file, IMPORT_DISPLAY_SIDE);
  ASSERT_TRUE(larger.has_value());
  EXPECT_EQ(decode(*larger).pixels, decode(thumbnail_png(stored, IMPORT_DISPLAY_SIDE).value()).pixels);
  EXPECT_FALSE(recall_small_version(file, 0).has_value());
  // A picture within the larger version's size is reduced from itself.
  Bytes small = encode(1024, 512, 3, 8, px.data());
  auto direct = display_version_png(dir / "small.png", small, 512);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(decode(*direct).width, 512u);
}

}  // namespace
}  // namespace quorvel::media
