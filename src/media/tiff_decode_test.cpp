#include "media/tiff_decode.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <set>
#include <algorithm>

#include "media/tiff_fixtures.hpp"

namespace quorvel::media {
namespace {

using fixtures::FileOptions;
using fixtures::FixturePage;
using fixtures::write_tiff;

constexpr std::uint32_t W = 4;
constexpr std::uint32_t H = 3;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

FixturePage page(std::uint16_t bits, std::vector<double> values, std::uint16_t format = 1) {
  FixturePage p;
  p.width = W;
  p.height = H;
  p.bits = bits;
  p.format = format;
  p.values = std::move(values);
  return p;
}

DecodedTiff decode(const Bytes& bytes) {
  auto out = decode_tiff(bytes.data(), bytes.size());
  EXPECT_TRUE(out) << out.error();
  return out ? std::move(out).value() : DecodedTiff{};
}

std::vector<std::vector<double>> planes_of(const Bytes& bytes, std::size_t index = 0) {
  auto out = tiff_page_planes(bytes.data(), bytes.size(), index);
  EXPECT_TRUE(out) << out.error();
  if (!out || !out->has_value()) return {};
  return **out;
}

// Channel k of every pixel (a grey raster answers its one value for all).
std::vector<int> channel(const Raster& r, int k) {
  std::vector<int> out;
  for (std::size_t i = 0; i < static_cast<std::size_t>(r.width) * r.height; ++i)
    out.push_back(r.pixels[i * r.channels + (r.channels == 1 ? 0 : k)]);
  return out;
}

std::vector<int> rgb(const Raster& r, std::size_t i) {
  if (r.channels == 1) return {r.pixels[i], r.pixels[i], r.pixels[i]};
  return {r.pixels[i * r.channels], r.pixels[i * r.channels + 1], r.pixels[i * r.channels + 2]};
}

Bytes fixture_file(const char* name) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/ui/images/fixtures/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Values chosen so that a byte-swapped or sign-lost read shows.
struct SampleCase {
  const char* name;
  std::uint16_t bits;
  std::uint16_t format;
  std::vector<double> values;
};
const std::vector<SampleCase> CASES = {
    {"8-bit unsigned", 8, 1, {0, 1, 2, 127, 128, 200, 254, 255, 3, 4, 5, 6}},
    {"8-bit signed", 8, 2, {-128, -1, 0, 1, 127, -50, 50, 2, -2, 3, -3, 4}},
    {"16-bit unsigned", 16, 1, {0, 1, 255, 256, 258, 4095, 4096, 30000, 65535, 513, 7, 1000}},
    {"16-bit signed", 16, 2, {-32768, -1, 0, 1, 256, -256, 32767, -1000, 1000, 2, -2, 3}},
    {"32-bit unsigned", 32, 1, {0, 1, 65535, 65536, 16777216, 4294967295.0, 123456789, 2, 3, 4, 5, 6}},
    {"32-bit signed", 32, 2, {-2147483648.0, -1, 0, 1, 2147483647, -65536, 65536, 7, -7, 8, -8, 9}},
    {"32-bit float", 32, 3, {-1.5, 0, 0.25, 1, 3.5, 1e6, -1e-3, 2, 4, 8, 16, 32}},
};

std::vector<double> as_float(std::vector<double> values) {
  for (double& v : values) v = static_cast<float>(v);
  return values;
}

TEST(TiffSamples, EveryTypeComesBackAsWrittenInEitherByteOrderAndCompression) {
  for (bool big_endian : {false, true})
    for (const auto& c : CASES)
      for (std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS, COMPRESSION_LZW}) {
        auto p = page(c.bits, c.values, c.format);
        p.compression = compression;
        auto planes = planes_of(write_tiff({p}, {big_endian}));
        ASSERT_EQ(planes.size(), 1u) << c.name;
        EXPECT_EQ(planes[0], c.format == 3 ? as_float(c.values) : c.values)
            << c.name << " big-endian " << big_endian << " compression " << compression;
      }
}

TEST(TiffSamples, HorizontalDifferencingAndTheFloatPredictorAreUndone) {
  for (bool big_endian : {false, true})
    for (const auto& c : CASES) {
      // libtiff 4.5 writes the floating-point predictor's byte planes in
      // host order into a big-endian file (its reader follows the format,
      // MSB plane first), so that pair cannot be written here.
      if (c.format == 3 && big_endian) continue;
      auto p = page(c.bits, c.values, c.format);
      p.compression = COMPRESSION_ADOBE_DEFLATE;
      p.predictor = c.format == 3 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
      EXPECT_EQ(planes_of(write_tiff({p}, {big_endian}))[0], c.format == 3 ? as_float(c.values) : c.values) << c.name;
    }
  // Carries across bytes in 32-bit differencing.
  std::vector<double> values = {0xffff, 0x10000, 0x1ffff, 0x20000, 0xffffffff, 0, 1, 0xfffffffe, 5, 6, 7, 8};
  for (bool big_endian : {false, true}) {
    auto p = page(32, values);
    p.compression = COMPRESSION_LZW;
    p.predictor = PREDICTOR_HORIZONTAL;
    EXPECT_EQ(planes_of(write_tiff({p}, {big_endian}))[0], values);
  }
}

TEST(TiffSamples, PagesStoredLowestBitFirstAreRead) {
  const auto& values = CASES[2].values;
  for (bool big_endian : {false, true})
    for (std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS}) {
      auto p = page(16, values);
      p.compression = compression;
      p.predictor = PREDICTOR_HORIZONTAL;
      p.low_bit_first = true;
      EXPECT_EQ(planes_of(write_tiff({p}, {big_endian}))[0], values) << compression;
    }
}

TEST(TiffSamples, InterleavedAndPlanarSamplesSplitIntoTheSamePlanes) {
  std::vector<double> values;
  for (std::uint32_t i = 0; i < 40 * 37; ++i) {
    values.push_back(i);
    values.push_back(1000 + i);
    values.push_back(60000 - i);
  }
  for (std::uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE})
    for (std::uint32_t tile : {0u, 16u})
      for (bool big_endian : {false, true}) {
        FixturePage p;
        p.width = 40;
        p.height = 37;
        p.bits = 16;
        p.samples = 3;
        p.values = values;
        p.planar = planar;
        p.tile = tile;
        p.rows_per_strip = tile == 0 ? 5 : 0;
        p.compression = COMPRESSION_ADOBE_DEFLATE;
        p.predictor = PREDICTOR_HORIZONTAL;
        auto planes = planes_of(write_tiff({p}, {big_endian}));
        ASSERT_EQ(planes.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k)
          for (std::size_t i = 0; i < 40 * 37; ++i)
            ASSERT_EQ(planes[k][i], values[i * 3 + k]) << "planar " << planar << " tile " << tile << " k " << k;
      }
}

TEST(TiffSamples, LargePagesReadBySeveralThreadsComeBackWhole) {
  // Over 8 MB of samples: the strips or tiles are shared among threads.
  FixturePage p;
  p.width = 1203;
  p.height = 1201;
  p.bits = 16;
  p.samples = 3;
  p.compression = COMPRESSION_ADOBE_DEFLATE;
  p.predictor = PREDICTOR_HORIZONTAL;
  auto value = [&](std::size_t i, std::size_t k) { return static_cast<double>((i * 13 + k * 7919 + i / 1203) % 65536); };
  for (std::size_t i = 0; i < std::size_t{p.width} * p.height; ++i)
    for (std::size_t k = 0; k < 3; ++k) p.values.push_back(value(i, k));
  for (std::uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE})
    for (std::uint32_t tile : {0u, 64u}) {
      p.planar = planar;
      p.tile = tile;
      p.rows_per_strip = tile == 0 ? 16 : 0;
      auto planes = planes_of(write_tiff({p}));
      ASSERT_EQ(planes.size(), 3u);
      for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t i = 0; i < planes[k].size(); ++i)
          ASSERT_EQ(planes[k][i], value(i, k)) << "planar " << planar << " tile " << tile << " pixel " << i;
    }
}

TEST(TiffSamples, HalfFloatsAreFloatsNeverIntegers) {
  // 1, −2, 0.5, NaN, +Inf, −Inf, 65504 (largest half), a subnormal, zeros.
  std::vector<double> halves = {0x3c00, 0xc000, 0x3800, 0x7e00, 0x7c00, 0xfc00, 0x7bff, 0x0001, 0, 0, 0, 0};
  for (bool big_endian : {false, true}) {
    auto plane = planes_of(write_tiff({page(16, halves, 3)}, {big_endian}))[0];
    EXPECT_EQ(plane[0], 1);
    EXPECT_EQ(plane[1], -2);
    EXPECT_EQ(plane[2], 0.5);
    EXPECT_TRUE(std::isnan(plane[3]));
    EXPECT_EQ(plane[4], Inf);
    EXPECT_EQ(plane[5], -Inf);
    EXPECT_EQ(plane[6], 65504);
    EXPECT_NEAR(plane[7], std::ldexp(1.0, -24), 1e-12);
  }
}

TEST(TiffDecode, ABigEndianSixteenBitImageIsNotShownReversed) {
  std::vector<double> values;
  for (std::uint32_t i = 0; i < W * H; ++i) values.push_back((i % W) * 256);
  auto le = decode(write_tiff({page(16, values)}));
  auto be = decode(write_tiff({page(16, values)}, {true}));
  EXPECT_EQ(channel(be.raster, 0), channel(le.raster, 0));
  auto red = channel(be.raster, 0);
  EXPECT_EQ(red[0], 0);
  EXPECT_EQ(red[W - 1], 255);
  EXPECT_TRUE(std::is_sorted(red.begin(), red.begin() + W));
}

TEST(TiffDecode, BytesThatAreNoTiffOrADamagedStripFailInSpanish) {
  Bytes junk = {1, 2, 3, 4, 5, 6};
  auto out = decode_tiff(junk.data(), junk.size());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), BAD_TIFF_TEXT);
  // A Deflate strip (right after the 8-byte header) with its bytes scrambled.
  FixturePage p;
  p.width = 64;
  p.height = 64;
  p.bits = 16;
  p.compression = COMPRESSION_ADOBE_DEFLATE;
  for (int i = 0; i < 64 * 64; ++i) p.values.push_back(i);
  Bytes broken = write_tiff({p});
  for (int i = 10; i < 40; ++i) broken[i] ^= 0x5a;
  out = decode_tiff(broken.data(), broken.size());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind(BAD_TIFF_TEXT, 0), 0u) << out.error();
  // Cut inside the strip.
  Bytes cut = write_tiff({p});
  cut.resize(200);
  out = decode_tiff(cut.data(), cut.size());
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error() == TRUNCATED_TIFF_TEXT || out.error().rfind(BAD_TIFF_TEXT, 0) == 0) << out.error();
}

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

TEST(TiffDecode, ASixteenBitImageIsShownThroughItsPercentileWindow) {
  FixturePage p;
  p.width = 100;
  p.height = 100;
  p.bits = 16;
  for (int i = 0; i < 10000; ++i) p.values.push_back(100 + std::floor(i / 10000.0 * 3900));
  p.values[50] = 65535;
  p.values[5000] = 65535;
  auto out = decode(write_tiff({p}));
  EXPECT_EQ(out.raster.width, 100u);
  EXPECT_EQ(out.raster.height, 100u);
  EXPECT_EQ(out.bit_depth, 16);
  EXPECT_EQ(out.channels, 1);
  EXPECT_TRUE(out.channel_names.empty());
  auto red = channel(out.raster, 0);
  EXPECT_EQ(red[50], 255);
  EXPECT_GT(red[5050], 115);
  EXPECT_LT(red[5050], 140);
  EXPECT_EQ(out.raster.channels, 1);  // grey
}

TEST(TiffDecode, NaNAndInfinitiesOfAFloatImageBecomeTheWindowEnds) {
  std::vector<double> values;
  for (std::uint32_t i = 0; i < W * H; ++i) values.push_back(i * 10.0);
  values[0] = NaN;
  values[1] = Inf;
  values[2] = -Inf;
  for (std::uint16_t predictor : {PREDICTOR_NONE, PREDICTOR_FLOATINGPOINT}) {
    auto p = page(32, values, 3);
    p.predictor = predictor;
    p.compression = predictor == PREDICTOR_NONE ? COMPRESSION_NONE : COMPRESSION_ADOBE_DEFLATE;
    auto red = channel(decode(write_tiff({p})).raster, 0);
    EXPECT_EQ(std::vector<int>(red.begin(), red.begin() + 3), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(red[3], 0);
    EXPECT_EQ(red[W * H - 1], 255);
    EXPECT_GT(red[7], 100);
    EXPECT_LT(red[7], 160);
  }
}

TEST(TiffDecode, SignedImagesAreWindowedAroundTheirNegativeValues) {
  std::vector<double> values;
  for (std::uint32_t i = 0; i < W * H; ++i) values.push_back(-1000.0 + i * 100);
  auto red = channel(decode(write_tiff({page(16, values, 2)}, {true})).raster, 0);
  EXPECT_EQ(red.front(), 0);
  EXPECT_EQ(red.back(), 255);
  EXPECT_TRUE(std::is_sorted(red.begin(), red.end()));

  red = channel(decode(write_tiff({page(8, {-128, -100, -50, -1, 0, 1, 50, 100, 127, 0, 0, 0}, 2)})).raster, 0);
  EXPECT_EQ(red[0], 0);
  EXPECT_LT(red[3], red[5]);
  EXPECT_EQ(red[8], 255);
}

TEST(TiffDecode, ThreeSixteenBitPagesAreRedGreenAndBlueEachWithItsWindow) {
  std::vector<FixturePage> pages;
  for (int k = 0; k < 4; ++k) {
    std::vector<double> ramp;
    for (std::uint32_t i = 0; i < W * H; ++i) ramp.push_back(i * std::pow(10, k));
    auto p = page(16, ramp);
    p.page_name = " canal " + std::to_string(k + 1) + " ";
    pages.push_back(p);
  }
  auto out = decode(write_tiff(pages));
  EXPECT_EQ(out.channels, 3);
  EXPECT_EQ(out.channel_names, (std::vector<std::string>{"canal 1", "canal 2", "canal 3"}));
  EXPECT_EQ(rgb(out.raster, 0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(rgb(out.raster, W * H - 1), (std::vector<int>{255, 255, 255}));
}

TEST(TiffDecode, AnImageJHyperstackUsesItsFirstChannelsPages) {
  std::vector<FixturePage> pages;
  for (int k = 0; k < 6; ++k) {
    auto p = page(8, std::vector<double>(W * H, 10.0 * (k + 1)));
    if (k == 0) p.description = "ImageJ=1.54f\nimages=6\nchannels=2\nslices=3\nhyperstack=true\n";
    pages.push_back(p);
  }
  auto out = decode(write_tiff(pages));
  EXPECT_EQ(out.channels, 2);
  EXPECT_EQ(rgb(out.raster, 0), (std::vector<int>{10, 20, 0}));
}

TEST(TiffDecode, ReducedResolutionPagesAreSkippedWhereverTheyAre) {
  auto full = page(8, std::vector<double>(W * H, 40));
  auto reduced = page(8, std::vector<double>(W * H, 90));
  reduced.subfile = FILETYPE_REDUCEDIMAGE;
  auto small = page(8, {1, 2});
  small.width = 2;
  small.height = 1;
  small.subfile = FILETYPE_REDUCEDIMAGE;
  auto out = decode(write_tiff({full, reduced, small}));
  EXPECT_EQ(out.channels, 1);
  EXPECT_EQ(rgb(out.raster, 0), (std::vector<int>{40, 40, 40}));
  // A file that starts with its thumbnail shows the full page.
  out = decode(write_tiff({small, full, reduced}));
  EXPECT_EQ(out.raster.width, W);
  EXPECT_EQ(out.raster.height, H);
  EXPECT_EQ(rgb(out.raster, 0), (std::vector<int>{40, 40, 40}));
}

TEST(TiffDecode, AConstantSixteenBitImageIsBlack) {
  auto red = channel(decode(write_tiff({page(16, std::vector<double>(W * H, 1234))})).raster, 0);
  EXPECT_EQ(std::set<int>(red.begin(), red.end()), std::set<int>{0});
}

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

std::string ome(const std::string& pixels, const std::string& inner = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
         "<Image ID=\"Image:0\"><Pixels " + pixels + ">" + inner + "</Pixels></Image></OME>";
}

TEST(OmeChannels, PagesFollowTheDimensionOrder) {
  struct Case {
    std::string order, sizes;
    std::size_t pages;
    std::vector<std::size_t> expected;
  } cases[] = {
      {"XYZCT", "SizeZ=\"3\" SizeC=\"2\" SizeT=\"1\"", 6, {0, 3}},
      {"XYCZT", "SizeZ=\"3\" SizeC=\"2\" SizeT=\"1\"", 6, {0, 1}},
      {"XYZTC", "SizeZ=\"2\" SizeC=\"3\" SizeT=\"2\"", 12, {0, 4, 8}},
      {"XYTCZ", "SizeZ=\"2\" SizeC=\"4\" SizeT=\"5\"", 40, {0, 5, 10}},
      {"XYZCT", "SizeZ=\"5\" SizeC=\"1\" SizeT=\"1\"", 5, {0}},
  };
  for (const auto& c : cases) {
    auto pages = ome_channel_pages(ome("DimensionOrder=\"" + c.order + "\" " + c.sizes + " Type=\"uint16\""), c.pages);
    ASSERT_TRUE(pages) << c.order;
    EXPECT_EQ(*pages, c.expected) << c.order;
  }
  std::string inner =
      "<TiffData FirstC=\"1\" FirstZ=\"0\" FirstT=\"0\" IFD=\"2\" PlaneCount=\"1\"/>"
      "<TiffData FirstC=\"0\" FirstZ=\"0\" FirstT=\"0\" IFD=\"5\" PlaneCount=\"1\"/>";
  EXPECT_EQ(ome_channel_pages(ome("DimensionOrder=\"XYCZT\" SizeZ=\"3\" SizeC=\"2\" SizeT=\"1\"", inner), 6),
            (std::vector<std::size_t>{5, 2}));
  EXPECT_FALSE(ome_channel_pages("ImageJ=1.5\nchannels=2", 4));
  EXPECT_FALSE(ome_channel_pages(ome("DimensionOrder=\"XYZCT\" SizeZ=\"3\" SizeC=\"2\" SizeT=\"1\""), 2));
}

TEST(OmeChannels, AZStackOfTwoChannelsShowsBothAtZZeroWithTheirNames) {
  std::string xml = ome(
      "DimensionOrder=\"XYZCT\" SizeZ=\"3\" SizeC=\"2\" SizeT=\"1\" Type=\"uint8\" PhysicalSizeX=\"0.65\" "
      "PhysicalSizeXUnit=\"\xc2\xb5m\"",
      "<Channel ID=\"Channel:0:0\" Name=\"DAPI\" SamplesPerPixel=\"1\"/><Channel ID=\"Channel:0:1\" Name=\"GFP &amp; co\" "
      "SamplesPerPixel=\"1\"/>");
  std::vector<FixturePage> pages;
  for (int k = 0; k < 6; ++k) {
    auto p = page(8, std::vector<double>(W * H, 10.0 * (k + 1)));
    if (k == 0) p.description = xml;
    pages.push_back(p);
  }
  auto out = decode(write_tiff(pages));
  EXPECT_EQ(out.channels, 2);
  EXPECT_EQ(rgb(out.raster, 0), (std::vector<int>{10, 40, 0}));
  EXPECT_EQ(out.channel_names, (std::vector<std::string>{"DAPI", "GFP & co"}));
  ASSERT_TRUE(out.pixel_size_um);
  EXPECT_NEAR(*out.pixel_size_um, 0.65, 1e-12);
}

// ---------------------------------------------------------------------------

TEST(PixelSize, EveryRuleOfTheMetadata) {
  struct Case {
    const char* name;
    std::string description;
    std::optional<float> x_resolution;
    std::optional<std::uint16_t> unit;
    std::optional<double> expected;
  } cases[] = {
      {"300 per inch (a print density)", "", 300.0f, 2, std::nullopt},
      {"72.4 per inch (a print density)", "", 72.4f, std::nullopt, std::nullopt},
      {"2540 per inch", "", 2540.0f, 2, 10},
      {"3000 per centimetre", "", 3000.0f, 3, 10000.0 / 3000},
      {"no resolution unit", "", 3000.0f, 1, std::nullopt},
      {"ImageJ micron, XResolution 2", "ImageJ=1.54f\nunit=micron\n", 2.0f, std::nullopt, 0.5},
      {"ImageJ escaped micro sign", "ImageJ=1.54f\nunit=\\u00B5m\n", 4.0f, std::nullopt, 0.25},
      {"ImageJ unit mm", "ImageJ=1.54f\nunit=mm\n", 1000.0f, std::nullopt, 1},
      {"ImageJ without unit falls to the resolution tags", "ImageJ=1.54f\n", 5000.0f, 3, 2},
      {"OME nm", "<OME><Image><Pixels PhysicalSizeX=\"0.65\" PhysicalSizeXUnit=\"nm\"/></Image></OME>", std::nullopt,
       std::nullopt, 0.00065},
      {"OME Greek mu", "<OME><Image><Pixels PhysicalSizeX=\"0.5\" PhysicalSizeXUnit=\"\xce\xbcm\"/></Image></OME>",
       std::nullopt, std::nullopt, 0.5},
      {"OME unknown unit", "<OME><Image><Pixels PhysicalSizeX=\"2\" PhysicalSizeXUnit=\"pc\"/></Image></OME>",
       std::nullopt, std::nullopt, 2},
      {"OME zero size", "<OME><Image><Pixels PhysicalSizeX=\"0\"/></Image></OME>", std::nullopt, std::nullopt,
       std::nullopt},
      {"nothing", "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = page(8, std::vector<double>(W * H, 0));
    p.description = c.description;
    p.x_resolution = c.x_resolution;
    p.resolution_unit = c.unit;
    auto out = decode(write_tiff({p}));
    if (!c.expected) {
      EXPECT_FALSE(out.pixel_size_um) << c.name;
    } else {
      ASSERT_TRUE(out.pixel_size_um) << c.name;
      EXPECT_NEAR(*out.pixel_size_um, *c.expected, 1e-6 * *c.expected) << c.name;
    }
  }
}

TEST(PixelSize, TellsWhereItWasRead) {
  struct Case {
    std::string description;
    std::optional<float> x_resolution;
    std::optional<std::uint16_t> unit;
    const char* from;
    const char* per;
    double per_unit;
  } cases[] = {
      {"", 3077.0f, 2, "resolution", "inch", 3077},
      {"", 3000.0f, 3, "resolution", "cm", 3000},
      {"ImageJ=1.54f\nunit=micron\n", 2.0f, std::nullopt, "imagej", "", 0},
      {"<OME><Image><Pixels PhysicalSizeX=\"0.5\"/></Image></OME>", std::nullopt, std::nullopt, "ome", "", 0},
  };
  for (const auto& c : cases) {
    auto p = page(8, std::vector<double>(W * H, 0));
    p.description = c.description;
    p.x_resolution = c.x_resolution;
    p.resolution_unit = c.unit;
    auto out = decode(write_tiff({p}));
    ASSERT_TRUE(out.pixel_size_um) << c.from;
    EXPECT_EQ(out.pixel_size_from, c.from);
    EXPECT_EQ(out.pixel_size_unit, c.per);
    EXPECT_EQ(out.pixel_size_per_unit, c.per_unit);
  }
}

TEST(PixelSize, UnitNamesAsTheTableSays) {
  EXPECT_EQ(unit_factor(" Microns "), 1);
  EXPECT_EQ(unit_factor("micr\xc3\xb3metro"), 1);
  EXPECT_EQ(unit_factor("MICR\xc3\x93METRO"), 1);
  EXPECT_EQ(unit_factor("\\u00b5m"), 1);
  EXPECT_EQ(unit_factor("\xce\x9cM"), 1);
  EXPECT_EQ(unit_factor("nm"), 0.001);
  EXPECT_FALSE(unit_factor("pixel"));
  EXPECT_FALSE(unit_factor("constructor"));
}

TEST(ChannelNames, PageNamesWhenThereIsNoOmeXml) {
  auto a = page(16, std::vector<double>(W * H, 0));
  a.page_name = "Hoechst";
  auto b = page(16, std::vector<double>(W * H, 0));
  b.page_name = "  ";
  EXPECT_EQ(decode(write_tiff({a, b})).channel_names, std::vector<std::string>{"Hoechst"});
}

// ---------------------------------------------------------------------------
// Files written by libtiff's tools, and layouts the earlier decoder could
// not read, compared with what libtiff reads itself.

TEST(LibtiffFixture, BigEndianSixteenBitLzwWithPredictorIsReadExactly) {
  // ui/images/fixtures/libtiff-lzw-jpeg-mm.tif, made with Debian's libtiff
  // tools from 16 × 8 ramps: page 1 16-bit grey x·4000 + y·300 (LZW,
  // predictor 2), page 2 8-bit RGB JPEG (YCbCr), page 3 8-bit grey JPEG.
  Bytes bytes = fixture_file("libtiff-lzw-jpeg-mm.tif");
  ASSERT_FALSE(bytes.empty());
  std::vector<double> expected;
  for (int i = 0; i < 16 * 8; ++i) expected.push_back((i % 16) * 4000 + (i / 16) * 300);
  EXPECT_EQ(planes_of(bytes, 0)[0], expected);
  // JPEG pages: colour (2 × 2 chroma subsampling) and grey close to the source.
  auto colour = planes_of(bytes, 1);
  auto grey = planes_of(bytes, 2);
  ASSERT_EQ(colour.size(), 3u);
  ASSERT_EQ(grey.size(), 1u);
  double worst_colour = 0, sum = 0, worst_grey = 0;
  for (int i = 0; i < 16 * 8; ++i) {
    const int x = i % 16, y = i / 16;
    const double want[3] = {x * 16.0, y * 32.0, 128.0};
    for (int k = 0; k < 3; ++k) {
      worst_colour = std::max(worst_colour, std::fabs(colour[k][i] - want[k]));
      sum += std::fabs(colour[k][i] - want[k]);
    }
    worst_grey = std::max(worst_grey, std::fabs(grey[0][i] - (x * 10 + y * 5)));
  }
  EXPECT_LE(worst_colour, 24);
  EXPECT_LE(sum / (16 * 8 * 3), 10);
  EXPECT_LE(worst_grey, 6);
  auto out = decode(bytes);
  EXPECT_EQ(out.raster.width, 16u);
  EXPECT_EQ(out.raster.height, 8u);
  EXPECT_EQ(out.bit_depth, 16);
}

// The RGBA reading of libtiff itself, rows top to bottom.
std::vector<std::uint32_t> libtiff_rgba(const Bytes& bytes, const std::string& path_hint) {
  std::string path = "/tmp/quorvel-ref-" + path_hint + ".tif";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  TIFF* t = TIFFOpen(path.c_str(), "r");
  std::vector<std::uint32_t> out;
  if (t != nullptr) {
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    out.resize(static_cast<std::size_t>(w) * h);
    if (!TIFFReadRGBAImageOriented(t, w, h, out.data(), ORIENTATION_TOPLEFT, 0)) out.clear();
    TIFFClose(t);
  }
  std::remove(path.c_str());
  return out;
}

TEST(LibtiffLayouts, EightBitLayoutsMatchLibtiffsOwnRgbaReading) {
  struct Layout {
    const char* name;
    std::uint16_t samples, planar, compression, predictor;
    std::uint32_t tile;
    FileOptions file;
  } layouts[] = {
      {"grey strips LZW", 1, PLANARCONFIG_CONTIG, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 0, {}},
      {"RGB tiles Deflate", 3, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 16, {}},
      {"RGB planar PackBits", 3, PLANARCONFIG_SEPARATE, COMPRESSION_PACKBITS, PREDICTOR_NONE, 0, {true, false}},
      {"RGB planar tiles BigTIFF", 3, PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 32, {true, true}},
      {"RGBA BigTIFF", 4, PLANARCONFIG_CONTIG, COMPRESSION_LZW, PREDICTOR_NONE, 0, {false, true}},
      {"RGB JPEG", 3, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, PREDICTOR_NONE, 0, {}},
  };
  for (const auto& l : layouts) {
    FixturePage p;
    p.width = 45;
    p.height = 33;
    p.bits = 8;
    p.samples = l.samples;
    p.planar = l.planar;
    p.compression = l.compression;
    p.predictor = l.predictor;
    p.tile = l.tile;
    p.rows_per_strip = l.tile == 0 ? 8 : 0;  // JPEG strips hold whole 8-row blocks
    for (std::uint32_t i = 0; i < p.width * p.height * p.samples; ++i) p.values.push_back((i * 37 + i / 7) % 256);
    if (l.samples == 4)
      for (std::size_t i = 3; i < p.values.size(); i += 4) p.values[i] = 255;
    Bytes bytes = write_tiff({p}, l.file);
    auto reference = libtiff_rgba(bytes, "layout");
    ASSERT_EQ(reference.size(), 45u * 33) << l.name;
    auto out = decode(bytes);
    ASSERT_EQ(out.raster.width, 45u) << l.name;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const auto px = rgb(out.raster, i);
      ASSERT_EQ(px, (std::vector<int>{static_cast<int>(TIFFGetR(reference[i])), static_cast<int>(TIFFGetG(reference[i])),
                                      static_cast<int>(TIFFGetB(reference[i]))}))
          << l.name << " pixel " << i;
    }
  }
}

TEST(LibtiffLayouts, SixteenBitPlanarTiledBigTiffIsNotSmeared) {
  // A 16-bit 3-channel planar-2 file: each channel a distinct pattern.
  FixturePage p;
  p.width = 50;
  p.height = 40;
  p.bits = 16;
  p.samples = 3;
  p.planar = PLANARCONFIG_SEPARATE;
  p.compression = COMPRESSION_ADOBE_DEFLATE;
  p.predictor = PREDICTOR_HORIZONTAL;
  for (std::uint32_t i = 0; i < p.width * p.height; ++i) {
    p.values.push_back((i % p.width) * 1000);       // ramp along x
    p.values.push_back((i / p.width) * 1000);       // ramp along y
    p.values.push_back(((i % 2) != 0) ? 40000 : 0); // stripes
  }
  for (std::uint32_t tile : {0u, 16u})
    for (FileOptions file : {FileOptions{false, false}, FileOptions{true, true}}) {
      p.tile = tile;
      auto out = decode(write_tiff({p}, file));
      EXPECT_EQ(out.channels, 3);
      EXPECT_EQ(out.bit_depth, 16);
      // x ramp in red, y ramp in green, alternating blue.
      EXPECT_LT(rgb(out.raster, 0)[0], rgb(out.raster, 49)[0]);
      EXPECT_EQ(rgb(out.raster, 0)[0], rgb(out.raster, 39 * 50)[0]);
      EXPECT_LT(rgb(out.raster, 0)[1], rgb(out.raster, 39 * 50)[1]);
      EXPECT_EQ(rgb(out.raster, 0)[1], rgb(out.raster, 49)[1]);
      EXPECT_EQ(rgb(out.raster, 0)[2], 0);
      EXPECT_GT(rgb(out.raster, 1)[2], 0);
    }
}

TEST(LibtiffLayouts, PalettesAndWhiteIsZeroGoThroughTheRgbaRendering) {
  auto p = page(8, {0, 50, 100, 150, 200, 250, 255, 1, 2, 3, 4, 5});
  p.photometric = PHOTOMETRIC_MINISWHITE;
  auto out = decode(write_tiff({p}));
  EXPECT_EQ(out.channels, 1);
  EXPECT_EQ(rgb(out.raster, 0), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(rgb(out.raster, 6), (std::vector<int>{0, 0, 0}));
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
    auto out = render_planes(views, shared, width, height);
    ASSERT_EQ(out.channels, 3);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto window = shared ? percentile_window(views) : percentile_window({views[k]});
      for (std::size_t i = 0; i < n; i += 997)
        ASSERT_EQ(out.pixels[i * 3 + k], window_level(values[i * samples + k], window)) << k << " " << i;
    }
  }
}

}  // namespace
}  // namespace quorvel::media

namespace quorvel::media {
namespace {

// ---------------------------------------------------------------------------
// 8-bit pages are composed from their samples as the deeper ones are.

// Sample k of pixel i, distinct per sample so that a lost or moved one shows.
double sample_value(std::size_t i, std::size_t k) { return static_cast<double>((i * 7 + k * 61 + (i / 20) * 3) % 256); }

TEST(EightBitPages, SamplesAreShownUnchangedWhateverTheLayout) {
  struct Case {
    const char* name;
    std::uint16_t samples;
    std::uint16_t photometric;
    std::uint16_t planar;
    std::uint32_t tile;
    std::uint16_t compression;
  } cases[] = {
      {"3 grey samples, interleaved", 3, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 0, COMPRESSION_NONE},
      {"3 grey samples, planar", 3, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE, 0, COMPRESSION_LZW},
      {"3 grey samples, planar tiles", 3, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE, 16, COMPRESSION_NONE},
      {"RGBA, interleaved", 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 0, COMPRESSION_ADOBE_DEFLATE},
      {"RGBA, planar", 4, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, 0, COMPRESSION_NONE},
      {"RGBA, tiles", 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 16, COMPRESSION_PACKBITS},
      {"grey and an extra sample, tiles", 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 16, COMPRESSION_NONE},
      {"grey and an extra sample, strips", 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 0, COMPRESSION_LZW},
      {"grey and an extra sample, planar tiles", 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE, 16, COMPRESSION_NONE},
      {"RGB, planar tiles", 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, 16, COMPRESSION_ADOBE_DEFLATE},
  };
  // 20 × 20 with 16 × 16 tiles: the right and bottom tiles hang over.
  for (const auto& c : cases) {
    FixturePage p;
    p.width = 20;
    p.height = 20;
    p.samples = c.samples;
    p.photometric = c.photometric;
    p.planar = c.planar;
    p.tile = c.tile;
    p.rows_per_strip = c.tile == 0 ? 6 : 0;
    p.compression = c.compression;
    for (std::size_t i = 0; i < 400; ++i)
      for (std::size_t k = 0; k < c.samples; ++k) p.values.push_back(k == 3 ? (i % 2 == 0 ? 128 : 0) : sample_value(i, k));
    auto out = decode(write_tiff({p}));
    EXPECT_EQ(out.bit_depth, 8) << c.name;
    EXPECT_EQ(out.channels, c.samples) << c.name;
    ASSERT_EQ(out.raster.channels, 3) << c.name;  // grey plus an extra sample shows red and green
    for (std::size_t i = 0; i < 400; ++i) {
      const std::vector<int> expected = {static_cast<int>(sample_value(i, 0)), static_cast<int>(sample_value(i, 1)),
                                         c.samples >= 3 ? static_cast<int>(sample_value(i, 2)) : 0};
      ASSERT_EQ(rgb(out.raster, i), expected) << c.name << " pixel " << i % 20 << "," << i / 20;
    }
  }
}

TEST(EightBitPages, ColourIsNeverMultipliedByAlpha) {
  // 10, 200, 90 at alpha 128, and the same colour at alpha 0.
  for (std::uint16_t kind : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
    auto p = page(8, {});
    p.samples = 4;
    p.extra_kind = kind;
    for (std::uint32_t i = 0; i < W * H; ++i) p.values.insert(p.values.end(), {10, 200, 90, i % 2 == 0 ? 128.0 : 0.0});
    auto out = decode(write_tiff({p}));
    EXPECT_EQ(out.channels, 4);
    EXPECT_EQ(out.raster.channels, 3) << kind;
    for (std::uint32_t i = 0; i < W * H; ++i) EXPECT_EQ(rgb(out.raster, i), (std::vector<int>{10, 200, 90})) << kind;
  }
}

TEST(EightBitPages, AWhiteIsZeroPageWithAlphaKeepsItsLevels) {
  // Still rendered by libtiff (white is zero), without the alpha; in
  // strips, and in tiles that hang over the right and bottom edges.
  for (std::uint32_t tile : {0u, 16u}) {
    FixturePage p;
    p.width = 20;
    p.height = 20;
    p.samples = 2;
    p.tile = tile;
    p.photometric = PHOTOMETRIC_MINISWHITE;
    for (std::uint32_t i = 0; i < 400; ++i) p.values.insert(p.values.end(), {sample_value(i, 0), 128});
    auto out = decode(write_tiff({p}));
    ASSERT_EQ(out.raster.channels, 1) << tile;
    for (std::uint32_t i = 0; i < 400; ++i)
      ASSERT_EQ(out.raster.pixels[i], 255 - sample_value(i, 0)) << "tile " << tile << " pixel " << i % 20 << "," << i / 20;
  }
}

// The RGB of JPEG's YCbCr (full-range BT.601, as JFIF and libjpeg).
std::vector<int> ycbcr_rgb(double y, double cb, double cr) {
  auto level = [](double v) { return static_cast<int>(std::clamp(std::round(v), 0.0, 255.0)); };
  return {level(y + 1.402 * (cr - 128)), level(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
          level(y + 1.772 * (cb - 128))};
}

TEST(EightBitPages, PlanarJpegPagesAreRead) {
  // Flat 32 × 32 blocks survive JPEG within a level or two. YCbCr planes
  // carry their chroma at half or a quarter of the size.
  struct Case {
    const char* name;
    std::uint16_t photometric;
    std::uint32_t tile;
    std::uint16_t step_x, step_y;
  } cases[] = {
      {"RGB strips", PHOTOMETRIC_RGB, 0, 1, 1},
      {"RGB tiles", PHOTOMETRIC_RGB, 16, 1, 1},
      {"YCbCr 2 × 2 strips", PHOTOMETRIC_YCBCR, 0, 2, 2},
      {"YCbCr 2 × 1 strips", PHOTOMETRIC_YCBCR, 0, 2, 1},
      {"YCbCr 4 × 2 strips", PHOTOMETRIC_YCBCR, 0, 4, 2},
      {"YCbCr 2 × 2 tiles", PHOTOMETRIC_YCBCR, 32, 2, 2},
      {"YCbCr 1 × 1 strips", PHOTOMETRIC_YCBCR, 0, 1, 1},
  };
  const std::uint32_t side = 64;
  auto block_value = [](std::size_t i, std::size_t k) {
    const std::size_t bx = (i % side) / 32, by = (i / side) / 32;
    return static_cast<double>(40 + ((bx * 3 + by * 5 + k * 2) % 8) * 25);
  };
  for (const auto& c : cases) {
    FixturePage p;
    p.width = side;
    p.height = side;
    p.samples = 3;
    p.photometric = c.photometric;
    p.planar = PLANARCONFIG_SEPARATE;
    p.compression = COMPRESSION_JPEG;
    p.tile = c.tile;
    p.rows_per_strip = c.tile == 0 ? 32 : 0;
    p.chroma_step_x = c.step_x;
    p.chroma_step_y = c.step_y;
    for (std::size_t i = 0; i < side * side; ++i)
      for (std::size_t k = 0; k < 3; ++k) p.values.push_back(block_value(i, k));
    const Bytes bytes = write_tiff({p});
    auto decoded = decode_tiff(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    const auto& r = decoded->raster;
    ASSERT_EQ(r.channels, 3) << c.name;
    int worst = 0;
    for (std::size_t i = 0; i < side * side; ++i) {
      const double a = block_value(i, 0), b = block_value(i, 1), d = block_value(i, 2);
      const auto want = c.photometric == PHOTOMETRIC_RGB ? std::vector<int>{int(a), int(b), int(d)} : ycbcr_rgb(a, b, d);
      const auto got = rgb(r, i);
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[k] - want[k]));
    }
    EXPECT_LE(worst, 4) << c.name;
  }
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
    for (std::size_t i = 0; i < 65536; ++i) p.values.push_back(c.base + std::floor(c.spread * static_cast<double>(i % 1000) / 1000));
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
