#include "media/image_import.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <jpeglib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>

#include "lib/dispatcher.hpp"
#include "media/commands.hpp"
#include "media/png.hpp"
#include "media/png_read.hpp"
#include "media/jpeg_fixtures.hpp"
#include "media/tiff_fixtures.hpp"
#include "storage/store.hpp"
#include "testing/command_rig.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;
using fixtures::FixturePage;
using fixtures::write_jpeg;
using fixtures::write_tiff;
using testing::TempDir;

struct Picture {
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA whatever the file holds
};

Picture read_png(const Bytes& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Picture out;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  out.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return Picture{};
  out.width = image.width;
  out.height = image.height;
  return out;
}

Bytes write_png16(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t>& rgb) {
  PngPixels p;
  p.width = width;
  p.height = height;
  p.channels = 3;
  p.bit_depth = 16;
  p.data = rgb.data();
  return encode_png(p).value();
}

class ImageImport : public ::testing::Test {
 protected:
  TempDir root;
  fs::path stored(const std::string& image) { return root / "proj" / "images" / (image + ".png"); }
  Result<Json> import(const std::string& name, const Bytes& bytes, const std::string& image = "img_1") {
    return import_image(root.path().string(), "proj", image, name, bytes);
  }
  Bytes stored_bytes(const std::string& image = "img_1") { return storage::read_file_bytes(stored(image)).value(); }
};

TEST_F(ImageImport, ATiffIsStoredAsPngAndDescribedWithChannelsNamesAndPixelSize) {
  std::vector<FixturePage> pages;
  for (int k = 0; k < 3; ++k) {
    FixturePage p;
    p.width = 20;
    p.height = 10;
    p.bits = 16;
    p.page_name = "canal " + std::to_string(k + 1);
    for (int i = 0; i < 200; ++i) p.values.push_back(i * (k + 1) * 10);
    if (k == 0) {
      p.x_resolution = 3000.0f;
      p.resolution_unit = 3;
    }
    pages.push_back(p);
  }
  auto answer = import("pila.TIFF", write_tiff(pages));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["width"], 20);
  EXPECT_EQ((*answer)["height"], 10);
  EXPECT_EQ((*answer)["format"], "tif");
  EXPECT_EQ((*answer)["bitDepth"], 16);
  EXPECT_EQ((*answer)["channels"], 3);
  EXPECT_EQ((*answer)["channelNames"], Json::array({"canal 1", "canal 2", "canal 3"}));
  EXPECT_NEAR((*answer)["pixelSizeUm"].get<double>(), 10000.0 / 3000, 1e-6);
  EXPECT_EQ((*answer)["pixelSizeFrom"], (Json{{"kind", "resolution"}, {"unit", "cm"}, {"perUnit", 3000.0}}));
  const Bytes png = stored_bytes();
  EXPECT_EQ((*answer)["bytes"], png.size());
  Picture picture = read_png(png);
  EXPECT_EQ(picture.width, 20u);
  EXPECT_EQ(picture.channels, 3);
  // The last pixel is at the top of every window: white.
  for (int k = 0; k < 3; ++k) EXPECT_GE(picture.rgba[picture.rgba.size() - 4 + k], 254) << k;
}

TEST_F(ImageImport, ASingleChannelTiffHasNoNamesAndIsStoredGrey) {
  FixturePage p;
  p.width = 5;
  p.height = 2;
  p.bits = 8;
  p.page_name = "solo";
  p.values = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  auto answer = import("a.tif", write_tiff({p}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["channels"], 1);
  EXPECT_FALSE(answer->contains("channelNames"));
  EXPECT_FALSE(answer->contains("pixelSizeUm"));
  EXPECT_FALSE(answer->contains("pixelSizeFrom"));
  Picture picture = read_png(stored_bytes());
  EXPECT_EQ(picture.channels, 1);
  EXPECT_EQ(picture.rgba[4 * 3], 30);
}

TEST_F(ImageImport, EightBitTiffsWithSeveralSamplesAreStoredInColourAsTheyAreDescribed) {
  // Three grey samples (black is zero) and RGB with alpha: the stored PNG
  // holds the channels the record counts, each sample unchanged.
  struct Case {
    const char* name;
    std::uint16_t samples, photometric, planar;
  } cases[] = {
      {"tres.tif", 3, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG},
      {"tres-planos.tif", 3, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE},
      {"rgba.tif", 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG},
  };
  int n = 0;
  for (const auto& c : cases) {
    FixturePage p;
    p.width = 6;
    p.height = 4;
    p.samples = c.samples;
    p.photometric = c.photometric;
    p.planar = c.planar;
    for (int i = 0; i < 24; ++i)
      for (int k = 0; k < c.samples; ++k) p.values.push_back(k == 3 ? 128 : 10 + i * 3 + k * 70);
    const std::string image = "img_" + std::to_string(++n);
    auto answer = import(c.name, write_tiff({p}), image);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["bitDepth"], 8) << c.name;
    EXPECT_EQ((*answer)["channels"], c.samples) << c.name;
    Picture picture = read_png(stored_bytes(image));
    EXPECT_EQ(picture.channels, 3) << c.name;
    for (int i = 0; i < 24; ++i)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(picture.rgba[i * 4 + k], 10 + i * 3 + k * 70) << c.name << " " << i << " " << k;
  }
}

TEST_F(ImageImport, APictureWithinTheDisplaySideGivesItsCanvasSizeFromTheKeptPixels) {
  // A picture no longer than a display version is its own: a smaller
  // version is made from the pixels the import kept, the same as from the
  // file; asked whole or larger, the stored file answers as it is.
  const std::uint32_t w = 300, h = 180;
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 7 / 3) % 251);
  ASSERT_TRUE(import("chico.jpg", write_jpeg(w, h, 3, rgb)));
  const fs::path file = stored("img_1");
  const Bytes png = stored_bytes();
  for (std::uint32_t side : {64u, 150u, 299u}) {
    auto kept = recall_small_version(file, side);
    ASSERT_TRUE(kept.has_value()) << side;
    const Picture a = read_png(*kept), b = read_png(thumbnail_png(png, side).value());
    EXPECT_EQ(std::max(a.width, a.height), side);
    EXPECT_EQ(a.width, b.width) << side;
    EXPECT_EQ(a.height, b.height) << side;
    EXPECT_EQ(a.rgba, b.rgba) << side;
  }
  for (std::uint32_t side : {w, IMPORT_DISPLAY_SIDE}) EXPECT_FALSE(recall_small_version(file, side).has_value()) << side;
}

TEST_F(ImageImport, TheSmallVersionsMadeAtImportAreThoseOfTheStoredFileUntilItChanges) {
  // A JPEG wider than a display version: the import keeps its thumbnail and
  // display version, the same pictures read_thumbnail makes from the file.
  const std::uint32_t w = IMPORT_DISPLAY_SIDE + 500, h = 40;
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i / 3) % 200 + (i % 3) * 20);
  ASSERT_TRUE(import("campo.jpg", write_jpeg(w, h, 3, rgb)));
  const fs::path file = stored("img_1");
  const Bytes png = stored_bytes();
  for (std::uint32_t side : {0u, IMPORT_DISPLAY_SIDE}) {
    auto kept = recall_small_version(file, side);
    ASSERT_TRUE(kept.has_value()) << side;
    auto made = thumbnail_png(png, side);
    ASSERT_TRUE(made) << made.error();
    const Picture a = read_png(*kept), b = read_png(*made);
    EXPECT_GT(a.width, 0u) << side;
    EXPECT_EQ(a.width, b.width) << side;
    EXPECT_EQ(a.height, b.height) << side;
    EXPECT_EQ(a.rgba, b.rgba) << side;
  }
  EXPECT_EQ(read_png(*recall_small_version(file, IMPORT_DISPLAY_SIDE)).width, IMPORT_DISPLAY_SIDE);
  // A canvas's size is made from the display version's pixels: the size the
  // file gives, and the display version reduced.
  auto canvas = recall_small_version(file, 1024);
  ASSERT_TRUE(canvas.has_value());
  const Picture from_display = read_png(*canvas), from_file = read_png(thumbnail_png(png, 1024).value());
  EXPECT_EQ(from_display.width, from_file.width);
  EXPECT_EQ(from_display.height, from_file.height);
  EXPECT_EQ(from_display.rgba, read_png(thumbnail_png(*recall_small_version(file, IMPORT_DISPLAY_SIDE), 1024).value()).rgba);
  // A larger size was never made; another picture written there is not this one.
  EXPECT_FALSE(recall_small_version(file, IMPORT_DISPLAY_SIDE + 100).has_value());
  std::vector<std::uint8_t> other(8 * 8 * 3, 50);
  ASSERT_TRUE(storage::write_atomic(file, encode_png_rgb(8, 8, other.data()).value()));
  EXPECT_FALSE(recall_small_version(file, 0).has_value());
  EXPECT_FALSE(recall_small_version(file, IMPORT_DISPLAY_SIDE).has_value());
}

TEST_F(ImageImport, AnEightBitPngIsStoredAsItIsAndOthersAreBroughtToEightBits) {
  std::vector<std::uint8_t> rgb(7 * 3 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 11);
  Bytes png = encode_png_rgb(7, 3, rgb.data()).value();
  auto answer = import("Foto.PNG", png);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"width", 7}, {"height", 3}, {"format", "png"}, {"bitDepth", 8}, {"bytes", png.size()}}));
  EXPECT_EQ(stored_bytes(), png);

  std::vector<std::uint16_t> deep(4 * 2 * 3);
  for (size_t i = 0; i < deep.size(); ++i) deep[i] = static_cast<std::uint16_t>(i * 2800);
  answer = import("profundo.png", write_png16(4, 2, deep), "img_2");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["bitDepth"], 8);
  Picture picture = read_png(stored_bytes("img_2"));
  ASSERT_EQ(picture.width, 4u);
  for (size_t i = 0; i < deep.size(); ++i)
    EXPECT_NEAR(picture.rgba[(i / 3) * 4 + i % 3], deep[i] / 257.0, 1.0) << i;
}

TEST_F(ImageImport, AJpegIsDecodedAndTurnedUprightByItsExifOrientation) {
  const std::uint32_t w = 32, h = 16;
  std::vector<std::uint8_t> rgb(w * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      rgb[(y * w + x) * 3] = static_cast<std::uint8_t>(x < w / 2 ? 250 : 10);  // red on the left half
      rgb[(y * w + x) * 3 + 1] = 30;
      rgb[(y * w + x) * 3 + 2] = static_cast<std::uint8_t>(y < h / 2 ? 200 : 20);  // blue on the top half
    }
  auto answer = import("foto.JPEG", write_jpeg(w, h, 3, rgb));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["format"], "jpg");
  EXPECT_EQ((*answer)["bitDepth"], 8);
  EXPECT_FALSE(answer->contains("channels"));
  Picture plain = read_png(stored_bytes());
  ASSERT_EQ(plain.width, w);
  EXPECT_NEAR(plain.rgba[0], 250, 12);
  EXPECT_NEAR(plain.rgba[2], 200, 12);

  // Orientation 6: the picture is shown turned 90° clockwise, so the top
  // left of the stored image is the bottom left of the file's rows.
  answer = import("girada.jpg", write_jpeg(w, h, 3, rgb, 6), "img_2");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["width"], h);
  EXPECT_EQ((*answer)["height"], w);
  Picture turned = read_png(stored_bytes("img_2"));
  ASSERT_EQ(turned.width, h);
  EXPECT_NEAR(turned.rgba[0], 250, 12);  // left half of the source → top row
  EXPECT_NEAR(turned.rgba[2], 20, 12);   // bottom half of the source → left column
  EXPECT_NEAR(turned.rgba[(h - 1) * 4 + 2], 200, 12);

  // A JPEG saved under a PNG name opens all the same; its format is the name's.
  answer = import("mal nombre.png", write_jpeg(w, h, 3, rgb), "img_4");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["format"], "png");
  EXPECT_EQ(read_png(stored_bytes("img_4")).width, w);

  std::vector<std::uint8_t> grey(w * h, 77);
  answer = import("gris.jpg", write_jpeg(w, h, 1, grey), "img_3");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_png(stored_bytes("img_3")).channels, 1);
}

TEST_F(ImageImport, FailuresAreSpanishAndStoreNothing) {
  Bytes junk = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    std::string name, image, expected;
  } cases[] = {
      {"a.png", "img_1", UNREADABLE_IMAGE_TEXT},
      {"a.jpg", "img_1", UNREADABLE_IMAGE_TEXT},
      {"a.tif", "img_1", BAD_TIFF_TEXT},
      {"a.gif", "img_1", UNSUPPORTED_TYPE_TEXT},
      {"a.png", "img.1", "Identificador inválido: img.1"},
      {"a.png", "../x", "Identificador inválido: ../x"},
  };
  for (const auto& c : cases) {
    auto answer = import(c.name, junk, c.image);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.expected) << c.name;
  }
  EXPECT_FALSE(fs::exists(root / "proj" / "images" / "img_1.png"));
  // A truncated PNG is refused as a whole.
  std::vector<std::uint8_t> rgb(64 * 64 * 3, 9);
  Bytes png = encode_png_rgb(64, 64, rgb.data()).value();
  png.resize(png.size() - 30);
  auto answer = import("corta.png", png);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), UNREADABLE_IMAGE_TEXT);
  EXPECT_EQ(image_format_name("x.TIFF"), "tif");
  EXPECT_EQ(image_format_name("x.NEF"), "raw");
  EXPECT_EQ(image_format_name("x.webp"), "webp");
}


// A chunk that claims more than the file holds is refused before libpng
// sizes a buffer by it; what follows IEND is never looked at.
TEST_F(ImageImport, APngChunkClaimingMoreThanTheFileHoldsIsRefusedUnread) {
  std::vector<std::uint8_t> rgb(7 * 3 * 3, 40);
  const Bytes png = encode_png_rgb(7, 3, rgb.data()).value();
  const std::size_t after_header = 8 + 25;  // signature, IHDR
  // The claimed length, the type and `body` bytes; no CRC.
  auto chunk = [](std::uint32_t claimed, const char* type, std::size_t body) {
    Bytes c(8 + body, 'x');
    for (int k = 0; k < 4; ++k) {
      c[k] = static_cast<std::uint8_t>(claimed >> (24 - 8 * k));
      c[4 + k] = static_cast<std::uint8_t>(type[k]);
    }
    return c;
  };
  auto inserted = [&](std::size_t at, const Bytes& c) {
    Bytes out = png;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), c.begin(), c.end());
    return out;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    bool fits;
  } cases[] = {
      {"the file as written", png, true},
      {"a 1.3 GB text chunk of 20 bytes", inserted(after_header, chunk(1358285383u, "tEXt", 20)), false},
      {"a text chunk one byte past the end", inserted(after_header, chunk(static_cast<std::uint32_t>(png.size() + 8 - after_header - 12 + 1), "tEXt", 0)), false},
      {"a huge claim after IEND", inserted(png.size(), chunk(0xffffffffu, "tEXt", 3)), true},
      {"no PNG signature", Bytes{1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(png_chunks_fit(c.bytes), c.fits);
    auto answer = import("a.png", c.bytes);
    if (c.fits && c.bytes.size() > 8) {
      EXPECT_TRUE(answer) << answer.error();
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), UNREADABLE_IMAGE_TEXT);
    }
  }
}

// libjpeg paints what is missing grey and goes on; a file that ends early
// is refused as a whole instead, as a cut PNG or TIFF is. Otherwise a tiny
// file whose header claims 16,000 × 16,000 pixels would keep an import busy
// painting and encoding 256 million grey pixels.
TEST_F(ImageImport, AJpegWhoseDataEndsEarlyIsRefusedAsAWhole) {
  std::vector<std::uint8_t> noise(64 * 48 * 3);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  const Bytes whole = write_jpeg(64, 48, 3, noise);
  ASSERT_TRUE(import("entera.jpg", whole));
  // The fewest bytes a picture can take (one colour throughout) are never
  // taken for a file that ends early.
  const Bytes flat = write_jpeg(2048, 2048, 3, std::vector<std::uint8_t>(std::size_t{2048} * 2048 * 3, 90));
  ASSERT_TRUE(import("plana.jpg", flat, "img_6"));
  Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  Bytes cut_with_end = cut;
  cut_with_end.insert(cut_with_end.end(), {0xFF, 0xD9});
  // The arithmetic decoder fills in silently, without libjpeg's warning (a
  // taller picture: the last rows of blocks may be read ahead).
  std::vector<std::uint8_t> tall(64 * 256 * 3);
  for (std::size_t i = 0; i < tall.size(); ++i) tall[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  const Bytes arithmetic = write_jpeg(64, 256, 3, tall, 1, true);
  ASSERT_TRUE(import("aritmetica.jpg", arithmetic, "img_3"));
  // Restart markers in the data are no end, in either coding.
  ASSERT_TRUE(import("reinicios.jpg", write_jpeg(64, 256, 3, tall, 1, false, 1), "img_4"));
  ASSERT_TRUE(import("reinicios-aritmetica.jpg", write_jpeg(64, 256, 3, tall, 1, true, 1), "img_5"));
  Bytes arithmetic_cut(arithmetic.begin(), arithmetic.begin() + static_cast<std::ptrdiff_t>(arithmetic.size() / 2));
  arithmetic_cut.insert(arithmetic_cut.end(), {0xFF, 0xD9});
  // Found by fuzzing: 161 bytes of an arithmetic-coded picture of 64,774 ×
  // 1,169 pixels whose data ends at once.
  std::ifstream found(std::string(QUORVEL_SOURCE_DIR) + "/fuzz/regressions/jpeg_import/arithmetic-ends-early", std::ios::binary);
  const Bytes found_bytes((std::istreambuf_iterator<char>(found)), std::istreambuf_iterator<char>());
  ASSERT_EQ(found_bytes.size(), 161u);
  // And one of 144 bytes whose data stops at a restart marker, though the
  // file declares no restart interval.
  std::ifstream stray(std::string(QUORVEL_SOURCE_DIR) + "/fuzz/regressions/jpeg_import/arithmetic-stray-restart", std::ios::binary);
  const Bytes stray_bytes((std::istreambuf_iterator<char>(stray)), std::istreambuf_iterator<char>());
  ASSERT_EQ(stray_bytes.size(), 144u);
  Bytes claims_more = whole;
  for (std::size_t i = 0; i + 9 < claims_more.size(); ++i) {
    if (claims_more[i] == 0xFF && claims_more[i + 1] == 0xC0) {
      claims_more[i + 5] = claims_more[i + 7] = 16000 >> 8;
      claims_more[i + 6] = claims_more[i + 8] = 16000 & 0xFF;
      break;
    }
  }
  const std::pair<const char*, Bytes> cases[] = {{"cut in half", cut},
                                                 {"cut with its end marker added", cut_with_end},
                                                 {"claiming 16000 x 16000 pixels", claims_more},
                                                 {"arithmetic-coded, cut with its end marker added", arithmetic_cut},
                                                 {"found by fuzzing", found_bytes},
                                                 {"found by fuzzing, a stray restart marker", stray_bytes}};
  for (const auto& [what, bytes] : cases) {
    auto answer = import("rota.jpg", bytes, "img_2");
    ASSERT_FALSE(answer) << what;
    EXPECT_EQ(answer.error(), UNREADABLE_IMAGE_TEXT) << what;
  }
  EXPECT_FALSE(fs::exists(stored("img_2")));
}

TEST_F(ImageImport, TheCommandReadsAPickedPathOrTheBody) {
  testing::CommandRig rig(bind_commands, 2, 2);
  auto run = [&](Call call) { return rig.call(std::move(call)); };
  FixturePage p;
  p.width = 6;
  p.height = 4;
  p.bits = 16;
  for (int i = 0; i < 24; ++i) p.values.push_back(i * 100);
  const Bytes tiff = write_tiff({p});
  const fs::path picked = root / "muestra 1.tif";
  ASSERT_TRUE(storage::write_atomic(picked, tiff));
  std::map<std::string, std::string> headers = {
      {"x-root", root.path().string()}, {"x-project", "proj"}, {"x-image", "img_a"}, {"x-path", picked.string()}};
  headers["x-path"] = picked.parent_path().string() + "/muestra%201.tif";
  Outcome outcome = run(Call::bytes("import_image", {}, headers));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(std::get<Json>(*outcome)["width"], 6);
  EXPECT_EQ(std::get<Json>(*outcome)["bitDepth"], 16);
  EXPECT_TRUE(fs::exists(stored("img_a")));

  headers.erase("x-path");
  headers["x-image"] = "img_b";
  headers["x-name"] = "soltado.tif";
  outcome = run(Call::bytes("import_image", tiff, headers));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(std::get<Json>(*outcome)["format"], "tif");
  EXPECT_EQ(stored_bytes("img_b"), stored_bytes("img_a"));

  headers.erase("x-name");
  outcome = run(Call::bytes("import_image", tiff, headers));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Falta el encabezado x-name");
  headers["x-path"] = (root / "nota.txt").string();
  outcome = run(Call::bytes("import_image", {}, headers));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Tipo de archivo no admitido");
  outcome = run(Call::json("import_image", Json::object()));
  EXPECT_EQ(outcome.error(), "Se esperaba un cuerpo binario");
  rig.runtime.shutdown();
}

}  // namespace
}  // namespace quorvel::media
