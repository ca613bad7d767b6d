#include "media/raw.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <future>

#include "lib/dispatcher.hpp"
#include "media/commands.hpp"
#include "media/image_import.hpp"
#include "storage/store.hpp"
#include "testing/command_rig.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

// A little-endian TIFF with one IFD, written by hand: enough of a DNG for a
// RAW pipeline (a 16-bit RGGB mosaic with an Orientation tag).
class TiffWriter {
 public:
  enum Type : std::uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SRATIONAL = 10 };

  void add(std::uint16_t tag, Type type, std::uint32_t count, Bytes data) {
    entries_.push_back({tag, type, count, std::move(data)});
  }
  void shorts(std::uint16_t tag, std::vector<std::uint16_t> values) {
    Bytes data;
    for (auto v : values) put16(data, v);
    add(tag, SHORT, static_cast<std::uint32_t>(values.size()), data);
  }
  void longs(std::uint16_t tag, std::vector<std::uint32_t> values) {
    Bytes data;
    for (auto v : values) put32(data, v);
    add(tag, LONG, static_cast<std::uint32_t>(values.size()), data);
  }
  void bytes(std::uint16_t tag, Bytes values) { add(tag, BYTE, static_cast<std::uint32_t>(values.size()), values); }
  void ascii(std::uint16_t tag, const std::string& text) {
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    add(tag, ASCII, static_cast<std::uint32_t>(data.size()), data);
  }
  void rationals(std::uint16_t tag, Type type, std::vector<std::pair<std::int32_t, std::int32_t>> values) {
    Bytes data;
    for (auto [n, d] : values) {
      put32(data, static_cast<std::uint32_t>(n));
      put32(data, static_cast<std::uint32_t>(d));
    }
    add(tag, type, static_cast<std::uint32_t>(values.size()), data);
  }

  // The file: header, the IFD, the values that don't fit in an entry, and
  // the strip whose offset tag (273) is filled in here.
  Bytes finish(const Bytes& strip) {
    longs(273, {0});
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const std::uint32_t ifd_size = 2 + 12 * static_cast<std::uint32_t>(entries_.size()) + 4;
    std::uint32_t extra_offset = 8 + ifd_size;
    Bytes extra;
    std::uint32_t strip_offset = 0;
    for (auto& e : entries_) {
      if (e.data.size() > 4) {
        e.offset = extra_offset + static_cast<std::uint32_t>(extra.size());
        extra.insert(extra.end(), e.data.begin(), e.data.end());
        if (extra.size() % 2) extra.push_back(0);
      }
    }
    strip_offset = extra_offset + static_cast<std::uint32_t>(extra.size());
    Bytes out = {'I', 'I', 42, 0};
    put32(out, 8);
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    for (auto& e : entries_) {
      if (e.tag == 273) {
        e.data.clear();
        put32(e.data, strip_offset);
      }
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, e.count);
      if (e.data.size() > 4) {
        put32(out, e.offset);
      } else {
        Bytes inline_value = e.data;
        inline_value.resize(4, 0);
        out.insert(out.end(), inline_value.begin(), inline_value.end());
      }
    }
    put32(out, 0);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
  }

  static void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

 private:
  struct Entry {
    std::uint16_t tag;
    Type type;
    std::uint32_t count;
    Bytes data;
    std::uint32_t offset = 0;
  };
  std::vector<Entry> entries_;
};

constexpr std::uint32_t WIDTH = 32;
constexpr std::uint32_t HEIGHT = 24;

// A 32 × 24 RGGB mosaic, red on its left half and blue on its right half,
// stored with Orientation 6 (to be turned 90° clockwise for display).
Bytes make_dng() {
  TiffWriter tiff;
  tiff.longs(254, {0});
  tiff.longs(256, {WIDTH});
  tiff.longs(257, {HEIGHT});
  tiff.shorts(258, {16});
  tiff.shorts(259, {1});
  tiff.shorts(262, {32803});
  tiff.ascii(271, "Prueba");
  tiff.ascii(272, "Mosaico de prueba");
  tiff.shorts(274, {6});
  tiff.shorts(277, {1});
  tiff.longs(278, {HEIGHT});
  tiff.longs(279, {WIDTH * HEIGHT * 2});
  tiff.shorts(284, {1});
  tiff.shorts(33421, {2, 2});
  tiff.bytes(33422, {0, 1, 1, 2});
  tiff.bytes(50706, {1, 4, 0, 0});
  tiff.bytes(50707, {1, 1, 0, 0});
  tiff.ascii(50708, "Prueba Mosaico");
  tiff.longs(50717, {4095});
  tiff.rationals(50721, TiffWriter::SRATIONAL,
                 {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
  tiff.rationals(50728, TiffWriter::RATIONAL, {{1, 1}, {1, 1}, {1, 1}});
  tiff.shorts(50778, {21});
  Bytes strip;
  for (std::uint32_t row = 0; row < HEIGHT; ++row) {
    for (std::uint32_t col = 0; col < WIDTH; ++col) {
      bool left = col < WIDTH / 2;
      int site = (row % 2) * 2 + (col % 2);  // 0 R, 1 and 2 G, 3 B
      std::uint16_t value = 200;
      if (site == 0 && left) value = 3800;
      if (site == 3 && !left) value = 3800;
      TiffWriter::put16(strip, value);
    }
  }
  return tiff.finish(strip);
}

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

Decoded decode_png(const Bytes& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  return out;
}

// Mean R, G and B of a band of rows.
std::array<double, 3> band_mean(const Decoded& d, std::uint32_t first_row, std::uint32_t last_row) {
  std::array<double, 3> sum{};
  size_t n = 0;
  for (std::uint32_t y = first_row; y < last_row; ++y)
    for (std::uint32_t x = 2; x + 2 < d.width; ++x, ++n)
      for (int c = 0; c < 3; ++c) sum[static_cast<size_t>(c)] += d.rgb[(y * d.width + x) * 3 + static_cast<size_t>(c)];
  for (auto& s : sum) s /= static_cast<double>(n);
  return sum;
}

size_t entries_in(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(RawExtension, TakesTheFinalNamesRawExtension) {
  struct Case {
    std::string name;
    std::string extension;
  } cases[] = {
      {"IMG_0001.CR2", "cr2"},  {"foto.nef", "nef"},   {"imagen.raw", "raw"},
      {"sin_punto", "raw"},     {".dng", "raw"},       {"foto.jpg", "raw"},
      {"a.dng/../../x", "raw"}, {"../x/y.ARW", "arw"}, {"c:\\fotos\\b.Rw2", "rw2"},
      {"x.dng/evil.sh", "raw"}, {"x.cr2 ", "raw"},     {"", "raw"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_extension(c.name), c.extension) << c.name;
}

class RawDevelopment : public ::testing::Test {
 protected:
  TempDir tmp;
  EnvGuard tmpdir{"TMPDIR", tmp.path().string()};
};

TEST_F(RawDevelopment, DevelopsTheWholeImageWithItsOrientation) {
  auto png = decode_raw(make_dng(), "prueba.DNG");
  ASSERT_TRUE(png.ok()) << png.error();
  Decoded image = decode_png(*png);
  // Turned 90° clockwise: the mosaic's left (red) half is now on top.
  EXPECT_EQ(image.width, HEIGHT);
  EXPECT_EQ(image.height, WIDTH);
  auto top = band_mean(image, 2, WIDTH / 2 - 2);
  auto bottom = band_mean(image, WIDTH / 2 + 2, WIDTH - 2);
  EXPECT_GT(top[0], top[2] + 40) << "top " << top[0] << " " << top[1] << " " << top[2];
  EXPECT_GT(bottom[2], bottom[0] + 40) << "bottom " << bottom[0] << " " << bottom[1] << " " << bottom[2];
  EXPECT_EQ(entries_in(tmp.path()), 0U);
}

TEST_F(RawDevelopment, JunkIsRefusedAndLeavesNoTemporaryFile) {
  struct Case {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"esto no es un archivo RAW", "Input/output error"},
      {std::string(64 * 1024, 'x'), "Unsupported file format or not RAW file"},
  };
  for (const auto& c : cases) {
    auto png = decode_raw(Bytes(c.bytes.begin(), c.bytes.end()), "foto.cr2");
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error(), "No se pudo revelar el RAW (" + c.reason + "). Formato no soportado o archivo dañado.");
    EXPECT_EQ(entries_in(tmp.path()), 0U);
  }
}

TEST_F(RawDevelopment, TemporaryFolderFailureIsTheSystemsText) {
  EnvGuard missing{"TMPDIR", (tmp / "missing").string()};
  auto png = decode_raw(make_dng(), "a.dng");
  ASSERT_FALSE(png.ok());
  EXPECT_NE(png.error().find("(os error"), std::string::npos) << png.error();
}


TEST_F(RawDevelopment, SeveralDevelopmentsRunAtOnceThroughTheDispatcher) {
  testing::CommandRig rig(bind_commands, 2, 4);
  auto& dispatcher = rig.dispatcher;

  std::vector<std::future<Outcome>> answers;
  std::vector<std::shared_ptr<std::promise<Outcome>>> promises;
  for (int i = 0; i < 6; ++i) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    answers.push_back(promise->get_future());
    std::map<std::string, std::string> headers;
    if (i % 2 == 0) headers["x-name"] = "foto%20" + std::to_string(i) + ".DNG";
    ASSERT_TRUE(dispatcher.dispatch_command(Call::bytes("decode_raw", make_dng(), headers),
                                            [promise](Outcome o) { promise->set_value(std::move(o)); }));
  }
  for (auto& answer : answers) {
    Outcome outcome = answer.get();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    Decoded image = decode_png(std::get<Bytes>(*outcome));
    EXPECT_EQ(image.width, HEIGHT);
    EXPECT_EQ(image.height, WIDTH);
  }
  std::promise<Outcome> json_body;
  auto json_answer = json_body.get_future();
  dispatcher.dispatch_command(Call::json("decode_raw", Json::object()),
                              [&json_body](Outcome o) { json_body.set_value(std::move(o)); });
  EXPECT_EQ(json_answer.get().error(), "Se esperaba un cuerpo binario");
  rig.runtime.shutdown();
  EXPECT_EQ(entries_in(tmp.path()), 0U);
}

TEST_F(RawDevelopment, ImportStoresTheDevelopedPngAsItIs) {
  TempDir root;
  auto answer = import_image(root.path().string(), "proj", "img_raw", "foto.DNG", make_dng());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["format"], "raw");
  EXPECT_EQ((*answer)["bitDepth"], 8);
  EXPECT_EQ((*answer)["width"], HEIGHT);
  EXPECT_EQ((*answer)["height"], WIDTH);
  auto stored = storage::read_file_bytes(root / "proj" / "images" / "img_raw.png");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, decode_raw(make_dng(), "foto.dng").value());
}

TEST_F(RawDevelopment, APickedRawIsDevelopedWhereItLies) {
  TempDir root;
  const Bytes dng = make_dng();
  const fs::path picked = root / "foto de campo.DNG";
  ASSERT_TRUE(storage::write_atomic(picked, dng));
  auto answer = import_image_file(root.path().string(), "proj", "img_raw", "foto de campo.DNG", picked.string());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["format"], "raw");
  EXPECT_EQ((*answer)["width"], HEIGHT);
  auto stored = storage::read_file_bytes(root / "proj" / "images" / "img_raw.png");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, decode_raw(dng, "foto.dng").value());
  // Nothing in the temporary folder but the projects folder itself.
  EXPECT_EQ(entries_in(tmp.path()), 1U);

  // What reading the picked file would refuse is refused before developing.
  struct Case {
    fs::path file;
    std::string error;
  } cases[] = {
      {root / "carpeta.dng", "no es un archivo común"},
      {root / "falta.dng", "No se encontró el archivo (se movió o se borró)"},
      {root / "foto.txt", "Tipo de archivo no admitido"},
  };
  fs::create_directory(root / "carpeta.dng");
  for (const auto& c : cases) {
    auto refused = import_image_file(root.path().string(), "proj", "img_b", "x.dng", c.file.string());
    ASSERT_FALSE(refused.ok()) << c.file;
    EXPECT_NE(refused.error().find(c.error), std::string::npos) << refused.error();
  }
  EXPECT_FALSE(fs::exists(root / "proj" / "images" / "img_b.png"));
}

}  // namespace
}  // namespace quorvel::media
