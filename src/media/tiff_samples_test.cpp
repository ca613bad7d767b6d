#include "media/tiff_samples.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "media/image_import.hpp"
#include "media/tiff_test_support.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

using namespace tiff_test;
namespace fs = std::filesystem;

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
      for (std::uint16_t compression :
           {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS, COMPRESSION_LZW}) {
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
  auto value = [&](std::size_t i, std::size_t k) {
    return static_cast<double>((i * 13 + k * 7919 + i / 1203) % 65536);
  };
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
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
      {"RGB planar tiles BigTIFF",
       3,
       PLANARCONFIG_SEPARATE,
       COMPRESSION_ADOBE_DEFLATE,
       PREDICTOR_HORIZONTAL,
       32,
       {true, true}},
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
      ASSERT_EQ(px,
                (std::vector<int>{static_cast<int>(TIFFGetR(reference[i])), static_cast<int>(TIFFGetG(reference[i])),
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
    p.values.push_back((i % p.width) * 1000);        // ramp along x
    p.values.push_back((i / p.width) * 1000);        // ramp along y
    p.values.push_back(((i % 2) != 0) ? 40000 : 0);  // stripes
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
      {"grey and an extra sample, planar tiles", 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE, 16,
       COMPRESSION_NONE},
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
      for (std::size_t k = 0; k < c.samples; ++k)
        p.values.push_back(k == 3 ? (i % 2 == 0 ? 128 : 0) : sample_value(i, k));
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
      ASSERT_EQ(out.raster.pixels[i], 255 - sample_value(i, 0))
          << "tile " << tile << " pixel " << i % 20 << "," << i / 20;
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
      {"RGB strips", PHOTOMETRIC_RGB, 0, 1, 1},           {"RGB tiles", PHOTOMETRIC_RGB, 16, 1, 1},
      {"YCbCr 2 × 2 strips", PHOTOMETRIC_YCBCR, 0, 2, 2}, {"YCbCr 2 × 1 strips", PHOTOMETRIC_YCBCR, 0, 2, 1},
      {"YCbCr 4 × 2 strips", PHOTOMETRIC_YCBCR, 0, 4, 2}, {"YCbCr 2 × 2 tiles", PHOTOMETRIC_YCBCR, 32, 2, 2},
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
      const auto want =
          c.photometric == PHOTOMETRIC_RGB ? std::vector<int>{int(a), int(b), int(d)} : ycbcr_rgb(a, b, d);
      const auto got = rgb(r, i);
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[k] - want[k]));
    }
    EXPECT_LE(worst, 4) << c.name;
  }
}

// A tile claimed far larger than its page is refused before any thread
// allocates one; a page written in tiles larger than itself is read.
TEST(TiffSamples, ATileFarLargerThanItsPageIsRefusedUnread) {
  FixturePage p = page(8, std::vector<double>(400, 7));
  p.width = p.height = 20;
  p.tile = 64;
  p.rows_per_strip = 0;
  const Bytes small_page = write_tiff({p});
  ASSERT_TRUE(decode_tiff(small_page.data(), small_page.size()));
  // TileWidth and TileLength, SHORTs of 64, claimed as 65,520 each: 4 GiB.
  Bytes claimed = small_page;
  for (std::uint16_t tag : {322, 323}) {
    const std::uint8_t entry[] = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8), 3, 0, 1, 0, 0, 0,
                                  64, 0};
    auto at = std::search(claimed.begin(), claimed.end(), std::begin(entry), std::end(entry));
    ASSERT_NE(at, claimed.end()) << tag;
    at[8] = 0xF0;
    at[9] = 0xFF;
  }
  // The file cannot hold such a tile: it is refused as cut short.
  auto decoded = decode_tiff(claimed.data(), claimed.size());
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), TRUNCATED_TIFF_TEXT);
}

// 327 bytes claiming an uncompressed page of 9 × 59,399 pixels of 301
// samples (161 MB) with no strip byte counts: refused as cut short before
// any of it is decoded.
TEST(TiffSamples, UncompressedDataPastTheEndIsRefusedAsCutShort) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/fuzz/regressions/tiff_import/uncompressed-page-past-the-end",
                   std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 327U);
  auto decoded = decode_tiff(bytes.data(), bytes.size());
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), TRUNCATED_TIFF_TEXT);
}

// Fuzzing inputs of a few hundred bytes: 2,601 float samples a pixel, in
// strips and in tiles (a strip of 51 Deflate bytes that would decode into
// 191 MB, and a tile past the file's end: refused before a buffer is
// made); and 741,000 tiles
// of 3 × 3 pixels with three offsets listed, which libtiff reads as tiles
// at offset 0, the header, estimated at 36 bytes each (a 6.6-megapixel
// picture of the header's bytes, read tile by tile), and the same with
// 21,843 strips of one-bit pixels, which libtiff's own renderer reads —
// refused unread.
TEST(TiffSamples, SmallFilesClaimingHugePagesAreRefused) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"2601-samples-a-pixel", BAD_TIFF_TEXT},
      {"2601-samples-a-pixel-in-tiles", TRUNCATED_TIFF_TEXT},
      {"741000-tiles-three-offsets", TRUNCATED_TIFF_TEXT},
      {"21843-strips-three-offsets-one-bit", TRUNCATED_TIFF_TEXT},
  };
  for (const auto& c : cases) {
    std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/fuzz/regressions/tiff_import/" + c.name, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << c.name;
    auto decoded = decode_tiff(bytes.data(), bytes.size());
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().substr(0, c.text.size()), c.text) << c.name;
  }
}

// A strip that could not hold its rows even at its codec's greatest ratio
// is refused before it is decoded; the most compressible page there is (one
// value throughout) is read in every codec whose ratio is bounded.
TEST(TiffSamples, AStripTooShortForItsRowsIsRefusedAndAFlatPageIsRead) {
  for (std::uint16_t compression :
       {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_NONE}) {
    FixturePage flat = page(16, std::vector<double>(std::size_t{1024} * 1024, 0));
    flat.width = flat.height = 1024;
    flat.rows_per_strip = 0;
    flat.compression = compression;
    const Bytes bytes = write_tiff({flat});
    auto decoded = decode_tiff(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded) << compression << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 1024u) << compression;
  }
  // The same page's one Deflate strip, its byte count cut to 16.
  FixturePage flat = page(16, std::vector<double>(std::size_t{1024} * 1024, 0));
  flat.width = flat.height = 1024;
  flat.compression = COMPRESSION_ADOBE_DEFLATE;
  Bytes cut = write_tiff({flat});
  // StripByteCounts (279), one SHORT or LONG held in its entry, in the
  // little-endian file's first directory.
  auto u16 = [&](std::size_t at) { return std::size_t{cut[at]} | std::size_t{cut[at + 1]} << 8; };
  const std::size_t ifd = u16(4) | u16(6) << 16;
  bool found = false;
  for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * u16(ifd); e += 12) {
    if (u16(e) != 279) continue;
    ASSERT_EQ(u16(e + 4), 1u);
    std::fill(cut.begin() + static_cast<std::ptrdiff_t>(e + 8), cut.begin() + static_cast<std::ptrdiff_t>(e + 12), 0);
    cut[e + 8] = 16;
    found = true;
  }
  ASSERT_TRUE(found);
  auto decoded = decode_tiff(cut.data(), cut.size());
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), BAD_TIFF_TEXT);
}

// A small uncompressed page whose ImageLength is patched to claim `rows`
// rows, and its RowsPerStrip to `rows_per_strip`, while its strip list
// keeps its one entry. libtiff pads a list shorter than the page needs with
// strips at offset 0 and byte count 0; it cuts one strip for the whole page
// into many, and gives those past its data offset 0 and byte count 0.
Bytes claiming_rows(std::uint32_t rows, std::uint32_t rows_per_strip) {
  FixturePage p = page(8, std::vector<double>(std::size_t{37} * 60, 0));
  p.width = 37;
  p.height = 60;
  for (std::size_t i = 0; i < p.values.size(); ++i) p.values[i] = static_cast<double>((i * 7) % 251);
  Bytes bytes = write_tiff({p});
  auto u16 = [&](std::size_t at) { return std::size_t{bytes[at]} | std::size_t{bytes[at + 1]} << 8; };
  auto put_long = [&](std::size_t entry, std::uint32_t value) {
    bytes[entry + 2] = 4;  // LONG
    bytes[entry + 3] = 0;
    for (int k = 0; k < 4; ++k) bytes[entry + 8 + k] = static_cast<std::uint8_t>(value >> (8 * k));
  };
  const std::size_t ifd = u16(4) | u16(6) << 16;
  for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * u16(ifd); e += 12) {
    if (u16(e) == 257) put_long(e, rows);
    if (u16(e) == 278) put_long(e, rows_per_strip);
    if (u16(e) == 273 || u16(e) == 279) {
      EXPECT_EQ(u16(e + 4), 1u) << "a strip list of one entry";
    }
  }
  return bytes;
}

// Whether `text` refuses a file as damaged: cut short, or unreadable to
// libtiff itself (a strip list far shorter than the page needs).
bool damaged(const std::string& text) { return text == TRUNCATED_TIFF_TEXT || text.rfind(BAD_TIFF_TEXT, 0) == 0; }

// A few kilobytes of uncompressed TIFF claiming half a million to four
// million rows with one strip listed were once imported from a picked file
// as a picture of the file's own header and directory: libtiff reads an
// uncompressed strip of a file it does not map at its offset, whatever its
// byte count, and the strips the file does not hold are at offset 0.
// Refused as damaged, from memory and from a file, by the decoder and by
// the import alike.
TEST(TiffSamples, AStripListShorterThanThePageIsRefusedNotReadFromTheHeader) {
  testing::TempDir root;
  const fs::path file = root.path() / "muestra.tif";
  for (std::uint32_t rows : {524288u, 1048576u, 4194304u}) {
    for (std::uint32_t rows_per_strip : {1u, 23u, rows}) {
      const Bytes bytes = claiming_rows(rows, rows_per_strip);
      const std::string name = std::to_string(rows) + " rows, " + std::to_string(rows_per_strip) + " a strip";
      ASSERT_LT(bytes.size(), 7000u) << name;
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      const int fd = ::open(file.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      const std::vector<Result<DecodedTiff>> decoded = {decode_tiff(bytes.data(), bytes.size()),
                                                        decode_tiff(TiffSource{nullptr, fd, bytes.size()})};
      ::close(fd);
      for (const Result<DecodedTiff>& d : decoded) {
        ASSERT_FALSE(d) << name << ": read as " << (d ? d->width : 0) << " x " << (d ? d->height : 0);
        EXPECT_TRUE(damaged(d.error())) << name << ": " << d.error();
      }
      for (const Result<Json>& imported :
           {import_image(root.path().string(), "p_1", "img_1", "muestra.tif", bytes),
            import_image_file(root.path().string(), "p_1", "img_1", "muestra.tif", file.string())}) {
        ASSERT_FALSE(imported) << name << ": " << imported->dump();
        EXPECT_TRUE(damaged(imported.error())) << name << ": " << imported.error();
      }
    }
  }
  // The page as written, with its real ImageLength, is read.
  const Bytes whole = claiming_rows(60, 60);
  auto decoded = decode_tiff(whole.data(), whole.size());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->height, 60u);
}

// An uncompressed strip whose byte count is short of its rows, by a few
// bytes or by all of them: refused from memory by libtiff, and from a file
// too, where libtiff would read the rows' bytes past the strip's own.
TEST(TiffSamples, AnUncompressedStripShorterThanItsRowsIsRefusedFromAFileToo) {
  testing::TempDir root;
  const fs::path file = root.path() / "muestra.tif";
  FixturePage p = page(16, std::vector<double>(std::size_t{64} * 64, 300));
  p.width = p.height = 64;
  p.rows_per_strip = 32;
  for (std::uint32_t cut : {10u, 4096u}) {
    Bytes bytes = write_tiff({p});
    // StripByteCounts (279): two counts of 4,096 bytes, SHORTs held in
    // the entry or LONGs at the offset it holds; the second is cut by
    // `cut` bytes.
    auto u16 = [&](std::size_t at) { return std::size_t{bytes[at]} | std::size_t{bytes[at + 1]} << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const std::size_t ifd = u32(4);
    bool found = false;
    for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * u16(ifd); e += 12) {
      if (u16(e) != 279) continue;
      ASSERT_EQ(u32(e + 4), 2u);
      const bool shorts = u16(e + 2) == 3;
      const std::size_t second = shorts ? e + 10 : u32(e + 8) + 4;
      ASSERT_EQ(shorts ? u16(second) : u32(second), 4096u);
      const std::uint32_t kept = 4096 - cut;
      for (int k = 0; k < (shorts ? 2 : 4); ++k) bytes[second + k] = static_cast<std::uint8_t>(kept >> (8 * k));
      found = true;
    }
    ASSERT_TRUE(found);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto from_file = decode_tiff(TiffSource{nullptr, fd, bytes.size()});
    ::close(fd);
    auto from_memory = decode_tiff(bytes.data(), bytes.size());
    for (const auto* decoded : {&from_file, &from_memory}) {
      ASSERT_FALSE(*decoded) << cut;
      EXPECT_EQ(decoded->error(), TRUNCATED_TIFF_TEXT) << cut;
    }
  }
}

}  // namespace
}  // namespace quorvel::media
