// The picture an import stores is composed, compressed and reduced band by
// band; it must be, to the byte, the picture composed whole.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/image_import.hpp"
#include "media/png.hpp"
#include "media/thumbnail.hpp"
#include "media/tiff_decode.hpp"
#include "media/tiff_fixtures.hpp"
#include "storage/store.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

using fixtures::FixturePage;
using fixtures::write_tiff;

// Wide enough that a PNG strip holds few rows, so the picture comes in
// several bands, and sized so that the small versions' rows straddle them.
constexpr std::uint32_t WIDTH = 3001, HEIGHT = 263;
// The display version must be smaller than the picture, or display_pixels would have nothing to
// show for the comparison below. The ratio 3001 / 1000 is no whole number, so reduced pixels do
// not fall on whole source pixels.
constexpr std::uint32_t DISPLAY_SIDE = 1000;

// A band sink as the import's: the PNG and the small versions, one PNG
// strip per band.
class Collect : public RowSink {
 public:
  // Has to come before the other calls: the encoder and the maker need the picture's shape, which
  // is known only now, so both stay empty optionals until here.
  Status begin(std::uint32_t width, std::uint32_t height, int channels) override {
    PngPixels shape;
    shape.width = width;
    shape.height = height;
    shape.channels = channels;
    png.emplace(shape);
    small.emplace(width, height, channels, DISPLAY_SIDE);
    return {};
  }
  // Dereferences `png` unchecked, so it holds only after begin; compose_in_bands and
  // compose_planes both ask for it in that order.
  std::uint32_t band_rows() const override { return png->strip_rows(); }
  // Runs on another thread when compose_bands drives it, but never twice at once, because the
  // previous call's future is awaited before the next is launched; the members therefore need no
  // lock. The rows must be used up before returning, as the caller composes later bands into the
  // same memory.
  Status add(const std::uint8_t* rows, std::uint32_t first, std::uint32_t count) override {
    ++bands;
    TRY(small->add(rows, first, count));
    return png->add(rows, 0, first, count);
  }
  std::optional<PngBandEncoder> png;
  std::optional<SmallVersionsMaker> small;
  int bands = 0;
};

// Values that fill a window unevenly, with a few far outliers.
std::vector<double> values_for(const FixturePage& p, int seed) {
  std::vector<double> out;
  // The seed is raised by one so that seed 0 does not start from state 0. The same seed gives the
  // same values on every run.
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  const std::size_t count = std::size_t{p.width} * p.height * p.samples;
  for (std::size_t i = 0; i < count; ++i) {
    // Wraps modulo 2^32 by unsigned arithmetic. The noise takes the high 16 bits, since the low
    // bits of such a generator repeat after short cycles.
    state = state * 1103515245u + 12345u;
    const double noise = (state >> 16) % 200;
    // Values run sample by sample within a pixel, so dividing by the samples gives the pixel and
    // the remainder by the width its column: all samples of one pixel share the ramp and differ by
    // their noise.
    const double ramp = (i / p.samples) % p.width;
    double v = 0;
    // The 8-bit values wrap: column 3000 with noise 199 gives 250 + 49.75, cut to 299, stored as
    // 43. The integer outliers still fit 16 bits, at most 300 + 3000 + 199 + 60000 = 63499. Floats
    // also go below zero, down to -40.
    if (p.bits == 8) v = static_cast<int>(ramp / 12 + noise / 4) % 256;
    else if (p.format == SAMPLEFORMAT_IEEEFP) v = ramp * 0.25 - 40 + noise / 7 + (i % 5003 == 0 ? 1e6 : 0);
    else v = 300 + ramp + noise + (i % 4999 == 0 ? 60000 : 0);
    out.push_back(v);
  }
  return out;
}

// Strips of 16 rows leave a short last one, as 263 = 16 * 16 + 7, so every striped case also
// covers a final unit that is not full.
FixturePage layout(std::uint16_t bits, std::uint16_t samples, std::uint16_t format = SAMPLEFORMAT_UINT) {
  FixturePage p;
  p.width = WIDTH;
  p.height = HEIGHT;
  p.bits = bits;
  p.samples = samples;
  p.format = format;
  p.compression = COMPRESSION_ADOBE_DEFLATE;
  p.rows_per_strip = 16;
  if (samples == 3) p.photometric = PHOTOMETRIC_RGB;
  return p;
}

// Each case is decoded twice from the same bytes, once into a whole raster and once into a band
// sink, and the outputs are compared rather than checked against stored files.
TEST(TiffBands, ThePictureStoredBandByBandIsThePictureComposedWhole) {
  struct Case {
    const char* what;
    std::vector<FixturePage> pages;
  };
  std::vector<Case> cases;
  cases.push_back({"16-bit RGB in strips", {layout(16, 3)}});
  {
    auto p = layout(16, 3);
    // 64 divides neither side (263 = 4 * 64 + 7, 3001 = 46 * 64 + 57), so tiles at the right and
    // bottom edges are only partly picture.
    p.tile = 64;
    cases.push_back({"16-bit RGB in tiles", {p}});
  }
  {
    auto p = layout(16, 3);
    // Each channel now lies in strips of its own, so one band of rows gathers its samples from
    // three places in the file.
    p.planar = PLANARCONFIG_SEPARATE;
    cases.push_back({"16-bit RGB planes", {p}});
  }
  cases.push_back({"three 16-bit pages", {layout(16, 1), layout(16, 1), layout(16, 1)}});
  // Two channels still make a picture of three bytes a pixel, the third filled with zeros.
  cases.push_back({"two 8-bit pages", {layout(8, 1), layout(8, 1)}});
  cases.push_back({"one 16-bit grey page", {layout(16, 1)}});
  cases.push_back({"32-bit float grey", {layout(32, 1, SAMPLEFORMAT_IEEEFP)}});
  cases.push_back({"two 32-bit float pages", {layout(32, 1, SAMPLEFORMAT_IEEEFP), layout(32, 1, SAMPLEFORMAT_IEEEFP)}});
  cases.push_back({"32-bit unsigned RGB", {layout(32, 3)}});
  cases.push_back({"8-bit RGB (libtiff's rendering)", {layout(8, 3)}});
  // Counts on across pages and cases, so the pages of one case hold different noise and a swap of
  // two channels would change the picture.
  int seed = 0;
  for (auto& c : cases) {
    for (auto& p : c.pages) p.values = values_for(p, seed++);
    const Bytes tiff = write_tiff(c.pages);
    auto whole = decode_tiff(tiff.data(), tiff.size());
    ASSERT_TRUE(whole) << c.what << ": " << whole.error();
    const Raster& r = whole->raster;
    PngPixels pixels;
    pixels.width = r.width;
    pixels.height = r.height;
    pixels.channels = r.channels;
    // Points into the raster that `whole` owns, so `whole` has to outlive the encoding.
    pixels.data = r.pixels.data();
    const Bytes expected_png = encode_png(pixels).value();
    const SmallVersions expected_small =
        small_versions(r.pixels.data(), r.width, r.height, r.channels, DISPLAY_SIDE).value();

    Collect sink;
    auto banded = decode_tiff(TiffSource{tiff.data(), -1, tiff.size()}, sink);
    ASSERT_TRUE(banded) << c.what << ": " << banded.error();
    // An empty raster shows that the pixels went to the sink and were not also kept whole.
    EXPECT_TRUE(banded->raster.pixels.empty()) << c.what;
    EXPECT_EQ(banded->width, WIDTH) << c.what;
    EXPECT_EQ(banded->channels, whole->channels) << c.what;
    auto png = sink.png->finish();
    ASSERT_TRUE(png) << c.what << ": " << png.error();
    // Compared inside EXPECT_TRUE, so that a mismatch does not print whole pictures byte by byte.
    EXPECT_TRUE(*png == expected_png) << c.what;
    auto small = sink.small->finish();
    ASSERT_TRUE(small) << c.what << ": " << small.error();
    EXPECT_TRUE(small->thumbnail == expected_small.thumbnail) << c.what;
    ASSERT_TRUE(small->display_pixels && expected_small.display_pixels) << c.what;
    EXPECT_TRUE(small->display_pixels->data == expected_small.display_pixels->data) << c.what;
  }
}

TEST(TiffBands, BandsOfAnySizeGiveTheSamePngAndSmallVersions) {
  // 8-bit RGB rows of a ramp; reduced in bands of 1, 5 and 37 rows.
  const std::uint32_t width = 700, height = 531;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
  // A row is 2100 bytes, so the same place one row down differs by 14700 modulo 251 = 142, or 143
  // with the second term: a row put in the wrong place changes the result.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 2101) % 251);
  const SmallVersions expected = small_versions(pixels.data(), width, height, 3, 300).value();
  // The last band is mostly a short one: 531 = 14 * 37 + 13 and 106 * 5 + 1. The full height is
  // the picture in a single call.
  for (std::uint32_t band : {1u, 5u, 37u, height}) {
    SmallVersionsMaker maker(width, height, 3, 300);
    for (std::uint32_t first = 0; first < height; first += band)
      ASSERT_TRUE(maker.add(pixels.data() + std::size_t{first} * width * 3, first, std::min(band, height - first)));
    auto made = maker.finish();
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->thumbnail == expected.thumbnail) << band;
    ASSERT_TRUE(made->display_pixels && expected.display_pixels) << band;
    EXPECT_TRUE(made->display_pixels->data == expected.display_pixels->data) << band;
  }
  SmallVersionsMaker early(width, height, 3, 300);
  // Leaves row 10 as the next one expected, so finish lacks 521 rows and a band starting at row 20
  // leaves a gap.
  ASSERT_TRUE(early.add(pixels.data(), 0, 10));
  EXPECT_FALSE(early.finish()) << "rows missing";
  EXPECT_FALSE(early.add(pixels.data(), 20, 10)) << "rows skipped";


  // A PNG of strips of a few rows, fed in bands that begin and end inside
  // them.
  const std::uint32_t wide = 40000, rows = 23;
  std::vector<std::uint8_t> picture(std::size_t{wide} * 3 * rows);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 31 / 7);
  PngPixels shape;
  shape.width = wide;
  shape.height = rows;
  shape.channels = 3;
  shape.data = picture.data();
  const Bytes whole = encode_png(shape).value();
  for (std::uint32_t band : {1u, 3u, 11u}) {
    PngBandEncoder encoder(shape);
    // Makes sure that a band of 11 rows spans more than one strip; otherwise the largest band
    // would not test the crossing.
    ASSERT_LT(encoder.strip_rows(), 11u);
    for (std::uint32_t first = 0; first < rows; first += band)
      ASSERT_TRUE(encoder.add(picture.data() + std::size_t{first} * wide * 3, 0, first, std::min(band, rows - first)));
    auto png = encoder.finish();
    ASSERT_TRUE(png) << png.error();
    EXPECT_TRUE(*png == whole) << band;
    EXPECT_EQ(encoder.size(), whole.size());
  }
  // Handed to a sink: the same bytes, most of them before the last band is in.
  for (std::uint32_t band : {1u, 3u, 11u}) {
    Bytes streamed;
    std::size_t before_finish = 0;
    PngBandEncoder encoder(shape, 0, [&](Bytes piece) -> Status {
      streamed.insert(streamed.end(), piece.begin(), piece.end());
      return {};
    });
    for (std::uint32_t first = 0; first < rows; first += band)
      ASSERT_TRUE(encoder.add(picture.data() + std::size_t{first} * wide * 3, 0, first, std::min(band, rows - first)));
    // Measured before finish, which may still send the last pieces.
    before_finish = streamed.size();
    auto rest = encoder.finish();
    ASSERT_TRUE(rest) << rest.error();
    // With a sink the pieces have all gone out through it, so finish has no bytes to return,
    // unlike the encoder above.
    EXPECT_TRUE(rest->empty());
    EXPECT_TRUE(streamed == whole) << band;
    EXPECT_EQ(encoder.size(), whole.size());
    EXPECT_GT(before_finish, whole.size() / 2) << band;
  }
  // A sink that fails ends the encoding with its reason.
  PngBandEncoder refused(shape, 0, [](Bytes) -> Status { return fail("disco lleno"); });
  // The whole picture goes in at once, so that pieces are already sent during this call and the
  // sink's failure comes back from add itself, with its text unchanged.
  auto added = refused.add(picture.data(), 0, 0, rows);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "disco lleno");
  PngBandEncoder short_of_rows(shape);
  // Rows 0 to 4 are in, so the next band must begin at row 5; one that begins at 6 is refused, and
  // the picture stays incomplete.
  ASSERT_TRUE(short_of_rows.add(picture.data(), 0, 0, 5));
  EXPECT_FALSE(short_of_rows.add(picture.data(), 0, 6, 5)) << "rows skipped";
  EXPECT_FALSE(short_of_rows.finish()) << "rows missing";
}

TEST(TiffBands, APickedFileIsReadWhereItLiesAndStoredAsItsBytesWouldBe) {
  // Large enough to be decoded by several threads, each reading the file.
  testing::TempDir root;
  // Comes to 1600 * 1100 * 3 * 2 = 10,560,000 bytes of samples, in 138 strips, the last of 4 rows.
  FixturePage p;
  p.width = 1600;
  p.height = 1100;
  p.bits = 16;
  p.samples = 3;
  p.photometric = PHOTOMETRIC_RGB;
  p.compression = COMPRESSION_ADOBE_DEFLATE;
  p.rows_per_strip = 8;
  p.values = values_for(p, 3);
  const Bytes tiff = write_tiff({p});
  const auto picked = root.path() / "campo.tif";
  ASSERT_TRUE(storage::write_atomic(picked, tiff));
  auto from_file = import_image_file(root.path().string(), "proj", "img_a", "campo.tif", picked.string());
  ASSERT_TRUE(from_file) << from_file.error();
  auto from_bytes = import_image(root.path().string(), "proj", "img_b", "campo.tif", tiff);
  ASSERT_TRUE(from_bytes) << from_bytes.error();
  // The two imports use different ids, so the results compared here must not depend on the id.
  EXPECT_EQ(*from_file, *from_bytes);
  const auto stored = [&](const char* id) {
    return storage::read_file_bytes(root.path() / "proj" / "images" / (std::string(id) + ".png")).value();
  };
  EXPECT_TRUE(stored("img_a") == stored("img_b"));

  // Cut short, or with strips cut out, where it lies: refused as its bytes
  // would be, nothing stored.
  Bytes holed = tiff;
  // Overwrites the middle third and keeps the length, so the file's size gives no hint of the
  // damage, unlike the copy cut to its first half.
  std::memset(holed.data() + holed.size() / 3, 0xff, holed.size() / 3);
  for (const Bytes& bad : {Bytes(tiff.begin(), tiff.begin() + tiff.size() / 2), holed}) {
    ASSERT_TRUE(storage::write_atomic(picked, bad));
    // Both refused imports use an id that was never stored, so any img_c.png found below could
    // only come from them.
    auto cut = import_image_file(root.path().string(), "proj", "img_c", "campo.tif", picked.string());
    ASSERT_FALSE(cut);
    auto refused = import_image(root.path().string(), "proj", "img_c", "campo.tif", bad);
    ASSERT_FALSE(refused);
    // The same sentence; libtiff's own reason may word the place apart.
    const auto sentence = [](const std::string& text) { return text.substr(0, text.find(" (")); };
    // Text without " (" is compared whole, since find then gives npos and substr takes everything.
    EXPECT_EQ(sentence(cut.error()), sentence(refused.error()));
    EXPECT_NE(cut.error().find("TIFF"), std::string::npos) << cut.error();
    EXPECT_FALSE(std::filesystem::exists(root.path() / "proj" / "images" / "img_c.png"));
  }
  // The refused imports leave no temporary file behind.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root.path() / "proj" / "images"))
    left.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"img_a.png", "img_b.png"}));
}

}  // namespace
}  // namespace quorvel::media
