#include "media/tiff_decode.hpp"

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

TEST(OmeChannels, AZStackOfTwoChannelsShowsBothAtZZeroWithTheirNames) {
  std::string xml =
      ome("DimensionOrder=\"XYZCT\" SizeZ=\"3\" SizeC=\"2\" SizeT=\"1\" Type=\"uint8\" PhysicalSizeX=\"0.65\" "
          "PhysicalSizeXUnit=\"\xc2\xb5m\"",
          "<Channel ID=\"Channel:0:0\" Name=\"DAPI\" SamplesPerPixel=\"1\"/><Channel ID=\"Channel:0:1\" Name=\"GFP "
          "&amp; co\" "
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

TEST(ChannelNames, PageNamesWhenThereIsNoOmeXml) {
  auto a = page(16, std::vector<double>(W * H, 0));
  a.page_name = "Hoechst";
  auto b = page(16, std::vector<double>(W * H, 0));
  b.page_name = "  ";
  EXPECT_EQ(decode(write_tiff({a, b})).channel_names, std::vector<std::string>{"Hoechst"});
}

}  // namespace
}  // namespace quorvel::media
