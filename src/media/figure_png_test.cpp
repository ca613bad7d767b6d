/*
 * Tests how a PNG arrives in pieces, is held in memory and is written out as a single file or as a
 * zip. The pieces of a generated picture go into a FigureStaging under an id, in byte order, and
 * are then taken or saved. The last test sends the same traffic through the dispatcher as
 * commands, with id, offset and total travelling as text headers. Results are checked by exact
 * bytes, by decoded pixels or by the Spanish error text, and most failures are also checked to
 * leave no figure staged or no file written.
 */
#include "media/figure_png.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>

#include "lib/dispatcher.hpp"
#include "media/commands.hpp"
#include "media/png.hpp"
#include "oauth/oauth_state.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A zero width means the header could not be read. A real width with empty rgba means the header
// was good but the pixels failed to decode.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  Bytes rgba;
};

Decoded decode(const Bytes& png) {
  png_image image;
  // libpng's simplified API needs the struct zeroed and the version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  out.width = image.width;
  out.height = image.height;
  // Read before the format is overwritten below, so this is the file's own channel count and not
  // the four of the RGBA output.
  out.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format, so RGBA must be chosen first. A 5 by 4 picture takes 80
  // bytes.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out.rgba.clear();
  return out;
}

// A real PNG of a small RGBA pattern, and the pattern.
struct Sample {
  Bytes rgba;
  Bytes png;
};

Sample sample(std::uint32_t width, std::uint32_t height) {
  Sample out;
  out.rgba.resize(std::size_t{width} * height * 4);
  // Byte 1 is 37 and byte 5 is 185 + 1 = 186. Alpha varies like the colours, so a lost or
  // reordered channel shows up in a comparison.
  for (std::size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = static_cast<std::uint8_t>((i * 37 + i / 4) & 0xff);
  PngPixels pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.channels = 4;
  // Points into out.rgba, which must not be resized until encode_png has returned.
  pixels.data = out.rgba.data();
  out.png = encode_png(pixels).value();
  return out;
}

// `bytes` cut into pieces of `size` bytes: (offset, piece).
std::vector<std::pair<std::uint64_t, Bytes>> pieces(const Bytes& bytes, std::size_t size) {
  std::vector<std::pair<std::uint64_t, Bytes>> out;
  // The last piece may be shorter: 100 bytes cut by 40 give offsets 0, 40 and 80, the last with 20
  // bytes. Empty input gives no pieces.
  for (std::size_t at = 0; at < bytes.size(); at += size)
    out.emplace_back(at, Bytes(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + size)));
  return out;
}

// A file that cannot be opened reads as empty, so the comparison with the expected bytes fails.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FigurePng, HeadersOfAPieceAreCheckedInSpanish) {
  // Zero, no digits, a sign, trailing letters, an exponent, and one byte over the limit of
  // 1073741824.
  for (const char* bad : {"0", "", "-3", "12b", "1e3", "1073741825"}) {
    auto total = figure_total(bad);
    ASSERT_FALSE(total) << bad;
    EXPECT_EQ(total.error(), std::string("Tamaño de figura inválido: ") + bad);
  }
  EXPECT_EQ(*figure_total("1073741824"), FIGURE_MAX_BYTES);
  // An offset must lie below the total: of 10 bytes, 0 to 9 are accepted and 10 is refused.
  EXPECT_EQ(*figure_offset("0", 10), 0u);
  EXPECT_EQ(*figure_offset("9", 10), 9u);
  for (const char* bad : {"10", "-1", "", "x"}) EXPECT_EQ(figure_offset(bad, 10).error(), std::string("Parte de figura inválida: ") + bad);
  EXPECT_TRUE(valid_figure_id("0b6f2c1e-7a1d-4e0f-9c55-3f1b2a4d5e6f"));
  EXPECT_FALSE(valid_figure_id("../x"));
  EXPECT_FALSE(valid_figure_id(""));
  EXPECT_FALSE(valid_figure_id(std::string(65, 'a')));
}

TEST(FigureStaging, PiecesInOrderMakeTheFigureAndAnyOtherDropsIt) {
  const Sample s = sample(9, 7);
  auto parts = pieces(s.png, 40);
  // The faults below use parts[2], so the encoded picture must give at least three pieces.
  ASSERT_GE(parts.size(), 3u);
  const std::uint64_t total = s.png.size();
  FigureStaging staging;
  // The pieces as they should come; only the last one completes the figure.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto whole = staging.add_piece("f", parts[i].first, total, parts[i].second);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(*whole, i + 1 == parts.size());
  }
  auto png = staging.take("f");
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(*png, s.png);
  EXPECT_EQ(staging.size(), 0u);

  // Each of these drops the figure, and nothing can be taken.
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t total;
    Bytes piece;
  };
  // Each case follows an accepted first piece of 40 bytes, so offset 40 and an unchanged total are
  // what staging expects next. The last case has the right offset, but 40 + total bytes overrun
  // the total.
  const Case faults[] = {
      {"a piece skipped", parts[2].first, total, parts[2].second},
      {"a piece repeated", parts[0].first, total, parts[0].second},
      {"another total", parts[1].first, total + 1, parts[1].second},
      {"an empty piece", parts[1].first, total, Bytes()},
      {"past the end", parts[1].first, total, Bytes(total, 0)},
  };
  for (const auto& c : faults) {
    // The same id can start again at offset 0 each time only because the fault before it dropped
    // the figure; a repeated first piece is itself one of the faults.
    ASSERT_TRUE(staging.add_piece("g", 0, total, parts[0].second).ok());
    auto added = staging.add_piece("g", c.offset, c.total, c.piece);
    ASSERT_FALSE(added.ok()) << c.what;
    EXPECT_EQ(added.error(), "La figura no llegó entera al programa") << c.what;
    EXPECT_EQ(staging.size(), 0u) << c.what;
  }
  // A figure starts at its first byte.
  EXPECT_FALSE(staging.add_piece("h", parts[1].first, total, parts[1].second).ok());
  // Not whole, or not a PNG: refused when taken.
  ASSERT_TRUE(staging.add_piece("h", 0, total, parts[0].second).ok());
  EXPECT_EQ(staging.take("h").error(), "La figura no llegó entera al programa");
  // Twelve of twelve bytes count as whole, so adding succeeds; the content is judged only when the
  // figure is taken.
  ASSERT_TRUE(staging.add_piece("i", 0, 12, Bytes(12, 'x')).ok());
  EXPECT_EQ(staging.take("i").error(), "La figura que llegó no es un PNG");
  EXPECT_EQ(staging.size(), 0u);
}

TEST(FigureStaging, SavesOnePngOrAStoredZipAndDropsEveryFigureOnFailure) {
  TempDir dir;
  FigureStaging staging;
  const Sample a = sample(6, 4), b = sample(3, 9);
  // A failed ASSERT leaves only this lambda, and the test goes on.
  auto send = [&](const std::string& id, const Bytes& png) {
    for (const auto& [offset, piece] : pieces(png, 16)) ASSERT_TRUE(staging.add_piece(id, offset, png.size(), piece).ok());
  };
  send("a", a.png);
  const fs::path single = dir / "una.png";
  ASSERT_TRUE(save_figures(staging, single.string(), {{"a", "a.png"}}, false).ok());
  EXPECT_EQ(read_file(single), a.png);

  // The save above released the id, so it can be staged again from its first byte.
  send("a", a.png);
  send("b", b.png);
  const fs::path archive = dir / "figuras.zip";
  ASSERT_TRUE(save_figures(staging, archive.string(), {{"a", "campo 1_detecciones.png"}, {"b", "célula_detecciones.png"}}, true).ok());
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(zip_get_num_entries(zip, 0), 2);
  // Entries are looked up by name, so their order in the archive is not checked. The names cover a
  // space and an accented letter.
  for (const auto& [name, fixture] : {std::pair{"campo 1_detecciones.png", &a}, std::pair{"célula_detecciones.png", &b}}) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat(zip, name, 0, &st), 0) << name;
    // PNG data is already compressed, so the entries are stored without deflating them again.
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    Bytes png(st.size);
    zip_file_t* file = zip_fopen(zip, name, 0);
    ASSERT_EQ(zip_fread(file, png.data(), png.size()), static_cast<zip_int64_t>(png.size()));
    zip_fclose(file);
    EXPECT_EQ(decode(png).rgba, fixture->rgba) << name;
  }
  zip_close(zip);
  EXPECT_EQ(staging.size(), 0u);

  // A figure that is not whole fails the save: nothing is written and
  // every figure of the save is dropped.
  send("a", a.png);
  ASSERT_TRUE(staging.add_piece("c", 0, b.png.size(), Bytes(b.png.begin(), b.png.begin() + 16)).ok());
  const fs::path refused = dir / "no.zip";
  EXPECT_EQ(save_figures(staging, refused.string(), {{"a", "a.png"}, {"c", "c.png"}}, true).error(),
            "La figura no llegó entera al programa");
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_EQ(staging.size(), 0u);
}

// Stands in for the application where the commands need one: exit and events do nothing, and
// opening a link reports success.
class NullApp final : public AppHandle {
 public:
  void exit(int) override {}
  void emit(std::string_view, const Json&) override {}
  Status open_url(const std::string&) override { return {}; }
};

TEST(FigurePng, TheCommandsStageSaveAndDropFigures) {
  TempDir dir;
  Runtime runtime(2, 2);
  NullApp app;
  testing::MemorySecretStore secrets;
  oauth::OAuthState oauth;
  Services services{runtime, app, secrets, oauth};
  Handlers handlers;
  bind_commands(handlers, services);
  Dispatcher dispatcher(runtime, std::move(handlers));
  // Turns the callback answer into a blocking call. The promise is shared because it cannot be
  // copied, while the callback holding it may be, and it must live until the answer is set.
  auto run = [&](Call call) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    EXPECT_TRUE(dispatcher.dispatch_command(std::move(call), [promise](Outcome o) { promise->set_value(std::move(o)); }));
    return answer.get();
  };
  const Sample s = sample(5, 4);
  const std::string total = std::to_string(s.png.size());
  // `end` is the offset after the last byte, not a length, so consecutive calls pass one call's
  // end as the next one's offset.
  auto piece = [&](const std::string& id, std::size_t offset, std::size_t end) {
    return run(Call::bytes("stage_figure", Bytes(s.png.begin() + offset, s.png.begin() + end),
                           {{"x-figure", id}, {"x-offset", std::to_string(offset)}, {"x-total", total}}));
  };
  // The PNG signature and IHDR chunk alone take 33 bytes, so 30 bytes leave the figure unfinished.
  ASSERT_TRUE(piece("f-1", 0, 30).ok());
  Outcome outcome = piece("f-1", 30, s.png.size());
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(std::get<Json>(*outcome).is_null());

  // The chosen file is replaced whole.
  const fs::path saved = dir / "Muestra 1_detecciones.png";
  {
    // The inner scope closes the stream, so the old content is on disk before the save replaces
    // it.
    std::ofstream old(saved, std::ios::binary);
    old << "viejo";
  }
  outcome = run(Call::json("save_figures", {{"path", saved.string()}, {"zip", false}, {"figures", Json::array({{{"id", "f-1"}, {"name", "x.png"}}})}}));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(decode(read_file(saved)).rgba, s.rgba);

  // Bad headers are refused in Spanish.
  EXPECT_EQ(piece("../f", 0, 10).error(), "Figura desconocida: ../f");
  // Offset 0 is not below a total of 0 either, but the error names the size.
  outcome = run(Call::bytes("stage_figure", Bytes(10, 0), {{"x-figure", "f-2"}, {"x-offset", "0"}, {"x-total", "0"}}));
  EXPECT_EQ(outcome.error(), "Tamaño de figura inválido: 0");
  // An offset equal to the total is one past the last byte.
  outcome = run(Call::bytes("stage_figure", Bytes(10, 0), {{"x-figure", "f-2"}, {"x-offset", total}, {"x-total", total}}));
  EXPECT_EQ(outcome.error(), "Parte de figura inválida: " + total);
  outcome = run(Call::bytes("stage_figure", Bytes(10, 0), {{"x-figure", "f-2"}, {"x-total", total}}));
  EXPECT_EQ(outcome.error(), "Falta el encabezado x-offset");
  // The pieces come as raw bytes; the same command with a JSON body is refused.
  EXPECT_FALSE(run(Call::json("stage_figure", Json::object())).ok());
  EXPECT_EQ(run(Call::json("save_figures", {{"path", saved.string()}, {"zip", true}, {"figures", 3}})).error(), "Figuras inválidas");

  // A discarded figure cannot be saved, and nothing is written.
  ASSERT_TRUE(piece("f-3", 0, s.png.size()).ok());
  // The figure was staged whole, so the save below can fail only because of this discard.
  ASSERT_TRUE(run(Call::json("discard_figures", {{"ids", Json::array({"f-3"})}})).ok());
  outcome = run(Call::json("save_figures", {{"path", (dir / "no.png").string()}, {"zip", false}, {"figures", Json::array({{{"id", "f-3"}, {"name", "x.png"}}})}}));
  EXPECT_EQ(outcome.error(), "La figura no llegó entera al programa");
  EXPECT_FALSE(fs::exists(dir / "no.png"));
  // Stops the runtime while the dispatcher and the services are still alive: it was declared
  // before them and is destroyed after them.
  runtime.shutdown();
}

}  // namespace
}  // namespace quorvel::media
