#include "media/tiff_compose.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "media/tiff_test_support.hpp"

namespace quorvel::media {
namespace {

using namespace tiff_test;

TEST(TiffDecode, AnEightBitRgbPageIsShownAsStored) {
  std::vector<double> values;
  for (std::uint32_t i = 0; i < W * H; ++i) {
    values.push_back(i);
    values.push_back(100 + i);
    values.push_back(200 + i);
  }
  auto p = page(8, values);
  p.samples = 3;
  p.compression = COMPRESSION_PACKBITS;
  auto out = decode(write_tiff({p}, {true}));
  EXPECT_EQ(out.bit_depth, 8);
  EXPECT_EQ(out.channels, 3);
  EXPECT_EQ(rgb(out.raster, 5), (std::vector<int>{5, 105, 205}));
}

TEST(TiffDecode, TheThreePlanesOfASixteenBitRgbPageShareOneWindow) {
  std::vector<double> values;
  for (std::uint32_t i = 0; i < W * H; ++i) {
    values.push_back(i * 10);
    values.push_back(i * 40);
    values.push_back(0);
  }
  for (std::uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
    auto p = page(16, values);
    p.samples = 3;
    p.planar = planar;
    auto out = decode(write_tiff({p}));
    EXPECT_EQ(out.channels, 3);
    auto last = rgb(out.raster, W * H - 1);
    EXPECT_EQ(last[1], 255);
    EXPECT_GT(last[0], 55);
    EXPECT_LT(last[0], 70);
    EXPECT_EQ(last[2], 0);
  }
}

// ---------------------------------------------------------------------------

TEST(RenderPlanes, MatchesLevelByLevelOnLargeInterleavedSamples) {
  // 2100 × 2000 pixels: over 2,000,000 per plane, so the histogram strides.
  const std::uint32_t width = 2100, height = 2000;
  const std::size_t samples = 4, n = std::size_t{width} * height;
  std::vector<std::uint16_t> values(n * samples);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < values.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    values[i] = static_cast<std::uint16_t>(100 + (seed >> 20) + (i % 9973 == 0 ? 60000 : 0));
  }
  std::vector<PlaneView> views;
  for (std::size_t k = 0; k < 3; ++k) views.push_back({SampleType::u16, values.data(), k, samples, n});
  for (bool shared : {true, false}) {
    auto out = render_planes(views, shared ? Windows::shared : Windows::each_own, width, height);
    ASSERT_EQ(out.channels, 3);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto window = shared ? percentile_window(views) : percentile_window({views[k]});
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(out.pixels[i * 3 + k], window_level(values[i * samples + k], window)) << k << " " << i;
    }
  }
  // Two planes: red and green, blue dark throughout.
  auto two = render_planes({views[0], views[1]}, Windows::each_own, width, height);
  ASSERT_EQ(two.channels, 3);
  const auto red = percentile_window({views[0]});
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(two.pixels[i * 3], window_level(values[i * samples], red)) << i;
    ASSERT_EQ(two.pixels[i * 3 + 2], 0) << i;
  }
}

}  // namespace
}  // namespace quorvel::media
