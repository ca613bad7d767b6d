#include "media/tiff_window.hpp"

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

// ---------------------------------------------------------------------------

PlaneView view_of(const std::vector<float>& v) { return {SampleType::f32, v.data(), 0, 1, v.size()}; }
PlaneView view_of(const std::vector<std::uint16_t>& v) { return {SampleType::u16, v.data(), 0, 1, v.size()}; }

TEST(PercentileWindow, HotPixelsFallOutsideTheWindow) {
  std::vector<std::uint16_t> plane(10000);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint16_t>(100 + (i * 3900) / plane.size());
  for (int i = 0; i < 5; ++i) plane[i * 2000] = 65535;
  auto [low, high] = percentile_window({view_of(plane)});
  EXPECT_GE(low, 100);
  EXPECT_LT(low, 120);
  EXPECT_GT(high, 3950);
  EXPECT_LT(high, 4100);
}

TEST(PercentileWindow, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<float> values;
    std::pair<double, double> expected;
  } cases[] = {
      {"a constant plane", {7, 7, 7}, {7, 8}},
      {"no finite value", {NAN, INFINITY, -INFINITY}, {0, 1}},
      {"NaN and infinities beside a constant", {NAN, 3, INFINITY, 3, -INFINITY}, {3, 4}},
      {"two values", {10, 20}, {10, 20}},
  };
  for (const auto& c : cases) EXPECT_EQ(percentile_window({view_of(c.values)}), c.expected) << c.name;

  std::vector<float> ramp(1000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i / 10.0);
  ramp[0] = NAN;
  ramp[1] = INFINITY;
  ramp[2] = -INFINITY;
  auto [low, high] = percentile_window({view_of(ramp)});
  EXPECT_GT(low, 0);
  EXPECT_LT(low, 1);
  EXPECT_GT(high, 99);
  EXPECT_LT(high, 100);
}

TEST(PercentileWindow, NaNGoesToTheLowEndAndTheInfinitiesToTheEnds) {
  std::vector<int> levels;
  for (double v : {NaN, -Inf, Inf, 0.0, 5.0, 10.0, 20.0}) levels.push_back(window_level(v, {0, 10}));
  EXPECT_EQ(levels, (std::vector<int>{0, 0, 255, 0, 127, 255, 255}));
}

// ---------------------------------------------------------------------------
// The window is the 0.1 % and 99.9 % quantiles however far an outlier lies.

// The quantiles by sorting: the smallest value with at least q × n values
// at or below it.
std::pair<double, double> sorted_quantiles(std::vector<double> values) {
  std::vector<double> finite;
  for (double v : values)
    if (std::isfinite(v)) finite.push_back(v);
  std::sort(finite.begin(), finite.end());
  auto at = [&](double q) {
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(finite.size())));
    return finite[std::max<std::size_t>(rank, 1) - 1];
  };
  return {at(0.001), at(0.999)};
}

TEST(PercentileWindow, IsTheQuantilesOfTheValuesWhateverTheirSpread) {
  std::uint32_t seed = 11;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  struct Case {
    const char* name;
    std::vector<double> outliers;
  } cases[] = {
      {"no outlier", {}},
      {"one far high", {1e9}},
      {"one far low", {-1e9}},
      {"far on both sides", {3e38f, -3e38f, 1e30, NaN, Inf}},
  };
  for (const auto& c : cases) {
    std::vector<float> f(70001);
    std::vector<std::uint16_t> u(70001);
    for (std::size_t i = 0; i < f.size(); ++i) {
      f[i] = static_cast<float>(100 + (next() % 100000) / 10000.0);
      u[i] = static_cast<std::uint16_t>(1000 + next() % 200);
    }
    for (std::size_t k = 0; k < c.outliers.size(); ++k) {
      f[k * 997] = static_cast<float>(c.outliers[k]);
      u[k * 997] = c.outliers[k] > 0 ? 65535 : 0;
    }
    EXPECT_EQ(percentile_window({view_of(f)}), sorted_quantiles(std::vector<double>(f.begin(), f.end()))) << c.name;
    EXPECT_EQ(percentile_window({view_of(u)}), sorted_quantiles(std::vector<double>(u.begin(), u.end()))) << c.name;
    // Signed 32-bit samples, and the middle sample of interleaved triples.
    std::vector<std::int32_t> s(f.size());
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = std::isfinite(f[i]) ? static_cast<std::int32_t>(std::clamp<double>(f[i] * 100 - 15000, -2e9, 2e9)) : 0;
    EXPECT_EQ(percentile_window({{SampleType::i32, s.data(), 0, 1, s.size()}}),
              sorted_quantiles(std::vector<double>(s.begin(), s.end())))
        << c.name;
    const std::size_t triples = f.size() / 3;
    std::vector<double> middle;
    for (std::size_t i = 0; i < triples; ++i) middle.push_back(f[i * 3 + 1]);
    EXPECT_EQ(percentile_window({{SampleType::f32, f.data(), 1, 3, triples}}), sorted_quantiles(middle)) << c.name;
  }
  // Two views share one window: the quantiles of all their values.
  std::vector<float> a(3000), b(3000);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<float>(i % 100);
    b[i] = static_cast<float>(50 + i % 300);
  }
  a[5] = 1e9f;
  b[7] = -1e9f;
  std::vector<double> both(a.begin(), a.end());
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(percentile_window({view_of(a), view_of(b)}), sorted_quantiles(both));
}

TEST(TiffDecode, AHotPixelSaturatesAndTheRestKeepsItsContrast) {
  // 256 × 256 around 100 (or its type's equivalent) with one far pixel.
  struct Case {
    const char* name;
    std::uint16_t bits, format;
    double base, spread, hot;
  } cases[] = {
      {"float around 100, one at 1e9", 32, 3, 100, 10, 1e9},
      {"float, one at -1e9", 32, 3, 100, 10, -1e9},
      {"16-bit 1000..1100, one at 65535", 16, 1, 1000, 100, 65535},
      {"signed 16-bit -50..50, one at 32767", 16, 2, -50, 100, 32767},
      {"32-bit 100..1100, one at 4e9", 32, 1, 100, 1000, 4e9},
      {"signed 32-bit, one at -2e9", 32, 2, 0, 1000, -2e9},
  };
  for (const auto& c : cases) {
    FixturePage p;
    p.width = 256;
    p.height = 256;
    p.bits = c.bits;
    p.format = c.format;
    for (std::size_t i = 0; i < 65536; ++i)
      p.values.push_back(c.base + std::floor(c.spread * static_cast<double>(i % 1000) / 1000));
    p.values[777] = c.hot;
    auto out = decode(write_tiff({p}));
    ASSERT_EQ(out.raster.channels, 1) << c.name;
    const auto& levels = out.raster.pixels;
    EXPECT_EQ(levels[777], c.hot > 0 ? 255 : 0) << c.name;
    // The ordinary values still run from black to white, in order.
    EXPECT_LE(levels[1000], 1) << c.name;
    EXPECT_GE(levels[1999], 254) << c.name;
    std::set<int> distinct;
    for (std::size_t i = 1000; i < 2000; ++i) {
      distinct.insert(levels[i]);
      if (i > 1000) {
        ASSERT_LE(levels[i - 1], levels[i]) << c.name << " " << i;
      }
    }
    EXPECT_GE(distinct.size(), std::min<std::size_t>(static_cast<std::size_t>(c.spread), 200)) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::media
