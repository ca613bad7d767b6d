#include "media/tiff_metadata.hpp"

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

TEST(ImageJ, ChannelsOfTheDescription) {
  struct Case {
    const char* description;
    std::optional<std::size_t> expected;
  } cases[] = {
      {"ImageJ=1.54f\nimages=6\nchannels=2\nslices=3\n", 2},
      {"ImageJ=1.54f\nimages=6\nslices=6\n", 1},
      {"ImageJ=1.54f\nchannels=0\n", 1},
      {"ImageJ=1.54f\nchannels=12\n", 12},
      {"ImageJ=1.54f\nchannels=99999999\n", 3},
      {"ImageJ=1.54f\nchannels=x\nchannels=4\n", 4},
      {"images=6\nchannels=2\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(imagej_channels(c.description), c.expected) << c.description;
}

TEST(ChannelNames, OmeNamesFirstThenTrimmedPageNamesAtMostThree) {
  const std::string four = ome("SizeC=\"4\"",
                               "<Channel Name=\"A\"/><Channel Name=\"B\"/><Channel Name=\"C\"/><Channel Name=\"D\"/>");
  EXPECT_EQ(channel_names(four, {"x", "y"}), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(channel_names("", {" DAPI ", "", "\t", "GFP", "IP", "otro"}), (std::vector<std::string>{"DAPI", "GFP", "IP"}));
  EXPECT_TRUE(channel_names("", {" ", ""}).empty());
}

}  // namespace
}  // namespace quorvel::media
