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
#include "oauth/oauth_state.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Decoded {
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  Bytes rgba;
};

Decoded decode(const Bytes& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  out.width = image.width;
  out.height = image.height;
  out.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out.rgba.clear();
  return out;
}

Bytes pattern(std::uint32_t width, std::uint32_t height, bool opaque) {
  Bytes rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((i * 37 + i / 4) & 0xff);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = opaque ? 255 : static_cast<std::uint8_t>(i * 11);
  return rgba;
}

TEST(FigurePng, EncodesThePixelsItWasGiven) {
  // Opaque figures drop the alpha byte; others keep it. Tall enough for
  // several parallel strips.
  for (bool opaque : {true, false}) {
    const std::uint32_t width = 37, height = 301;
    const Bytes rgba = pattern(width, height, opaque);
    auto png = encode_figure({width, height}, rgba);
    ASSERT_TRUE(png) << png.error();
    Decoded back = decode(*png);
    EXPECT_EQ(back.width, width);
    EXPECT_EQ(back.height, height);
    EXPECT_EQ(back.channels, opaque ? 3 : 4);
    EXPECT_EQ(back.rgba, rgba);
  }
}

TEST(FigurePng, RefusesBadSizesAndBodiesInSpanish) {
  struct Case {
    const char* width;
    const char* height;
  };
  for (Case c : {Case{"0", "10"}, Case{"10", ""}, Case{"-3", "4"}, Case{"12px", "4"}, Case{"65536", "1"},
                 Case{"65535", "65535"}, Case{"1e3", "2"}}) {
    auto size = figure_size(c.width, c.height);
    ASSERT_FALSE(size) << c.width << " × " << c.height;
    EXPECT_EQ(size.error(), std::string("Tamaño de figura inválido: ") + c.width + " × " + c.height);
  }
  auto size = figure_size("3", "2");
  ASSERT_TRUE(size);
  auto png = encode_figure(*size, Bytes(23, 255));
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), "Los píxeles de la figura no coinciden con su tamaño: se esperaban 24 bytes y llegaron 23");
}

// The bands of one figure, `rows` rows each, top to bottom.
std::vector<std::pair<std::uint32_t, Bytes>> bands(const Bytes& rgba, std::uint32_t width, std::uint32_t rows) {
  std::vector<std::pair<std::uint32_t, Bytes>> out;
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::size_t at = 0; at < rgba.size(); at += rows * row_bytes) {
    auto end = std::min(rgba.size(), at + rows * row_bytes);
    out.emplace_back(static_cast<std::uint32_t>(at / row_bytes), Bytes(rgba.begin() + at, rgba.begin() + end));
  }
  return out;
}

TEST(FigureStaging, BandsInOrderMakeTheFigureAndOutOfOrderOnesAreRefused) {
  FigureStaging staging;
  const FigureSize size{7, 5};
  const Bytes rgba = pattern(7, 5, false);
  auto parts = bands(rgba, 7, 2);  // rows 0-1, 2-3, 4
  ASSERT_EQ(parts.size(), 3u);
  // A figure starts at its first row; a band may not skip or repeat rows.
  EXPECT_FALSE(staging.add_rows("f-1", size, 2, parts[1].second).ok());
  EXPECT_FALSE(*staging.add_rows("f-1", size, 0, parts[0].second));
  EXPECT_EQ(staging.add_rows("f-1", size, 4, parts[2].second).error(), "La figura no llegó entera al programa");
  EXPECT_FALSE(staging.add_rows("f-1", size, 0, parts[0].second).ok());
  // Not whole yet: nothing to take, and the figure is gone.
  EXPECT_FALSE(staging.take("f-1").ok());
  EXPECT_EQ(staging.size(), 0u);

  for (const auto& [top, band] : parts) ASSERT_TRUE(staging.add_rows("f-2", size, top, band).ok());
  EXPECT_TRUE(staging.queue("f-2"));
  staging.drain();
  auto png = staging.take("f-2");
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(decode(*png).rgba, rgba);
  EXPECT_EQ(staging.size(), 0u);
}

TEST(FigureStaging, RefusesBandsThatAreNotWholeRowsOfTheFigure) {
  FigureStaging staging;
  const FigureSize size{4, 3};
  EXPECT_EQ(staging.add_rows("f", size, 0, Bytes(15, 1)).error(),
            "Las filas de la figura no coinciden con su tamaño: llegaron 15 bytes para filas de 16");
  EXPECT_FALSE(staging.add_rows("f", size, 0, Bytes(16 * 4, 1)).ok());  // one row too many
  EXPECT_FALSE(staging.add_rows("f", size, 0, Bytes()).ok());
  ASSERT_TRUE(staging.add_rows("g", size, 0, Bytes(16, 1)).ok());
  EXPECT_FALSE(staging.add_rows("g", FigureSize{4, 4}, 1, Bytes(16, 1)).ok());  // another size
  auto row = figure_row("3", size);
  EXPECT_EQ(row.error(), "Fila de figura inválida: 3");
  EXPECT_FALSE(figure_row("-1", size).ok());
  EXPECT_EQ(*figure_row("2", size), 2u);
  EXPECT_TRUE(valid_figure_id("0b6f2c1e-7a1d-4e0f-9c55-3f1b2a4d5e6f"));
  EXPECT_FALSE(valid_figure_id("../x"));
  EXPECT_FALSE(valid_figure_id(""));
}

TEST(FigureStaging, SavesOnePngOrAStoredZipAndDropsEveryFigureOnFailure) {
  TempDir dir;
  FigureStaging staging;
  const Bytes a = pattern(6, 4, true), b = pattern(3, 9, false);
  auto send = [&](const std::string& id, const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
    for (const auto& [top, band] : bands(rgba, width, 3)) ASSERT_TRUE(staging.add_rows(id, {width, height}, top, band).ok());
  };
  send("a", a, 6, 4);
  const fs::path single = dir / "una.png";
  ASSERT_TRUE(save_figures(staging, single.string(), {{"a", "a.png"}}, false).ok());
  std::ifstream in(single, std::ios::binary);
  EXPECT_EQ(decode(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())).rgba, a);

  send("a", a, 6, 4);
  send("b", b, 3, 9);
  const fs::path archive = dir / "figuras.zip";
  ASSERT_TRUE(save_figures(staging, archive.string(), {{"a", "campo 1_detecciones.png"}, {"b", "célula_detecciones.png"}}, true).ok());
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(zip_get_num_entries(zip, 0), 2);
  for (const auto& [name, rgba] : {std::pair{"campo 1_detecciones.png", &a}, std::pair{"célula_detecciones.png", &b}}) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat(zip, name, 0, &st), 0) << name;
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    Bytes png(st.size);
    zip_file_t* file = zip_fopen(zip, name, 0);
    ASSERT_EQ(zip_fread(file, png.data(), png.size()), static_cast<zip_int64_t>(png.size()));
    zip_fclose(file);
    EXPECT_EQ(decode(png).rgba, *rgba) << name;
  }
  zip_close(zip);
  EXPECT_EQ(staging.size(), 0u);

  // A figure that is not whole fails the save: nothing is written and
  // every figure of the save is dropped.
  send("a", a, 6, 4);
  ASSERT_TRUE(staging.add_rows("c", {3, 9}, 0, Bytes(12 * 3, 0)).ok());
  const fs::path refused = dir / "no.zip";
  EXPECT_EQ(save_figures(staging, refused.string(), {{"a", "a.png"}, {"c", "c.png"}}, true).error(),
            "La figura no llegó entera al programa");
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_EQ(staging.size(), 0u);
}

TEST(FigureStaging, AFigureIsEncodedOnceWhileItIsTakenFromAnotherThread) {
  FigureStaging staging;
  const Bytes rgba = pattern(64, 64, true);
  ASSERT_TRUE(staging.add_rows("f", {64, 64}, 0, rgba).ok());
  ASSERT_TRUE(staging.queue("f"));
  EXPECT_FALSE(staging.queue("f"));  // the line is being worked already
  auto encoder = std::async(std::launch::async, [&] { staging.drain(); });
  auto png = staging.take("f");
  encoder.get();
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(decode(*png).rgba, rgba);
  EXPECT_EQ(staging.size(), 0u);
  // A figure dropped while in line is skipped.
  ASSERT_TRUE(staging.add_rows("g", {64, 64}, 0, rgba).ok());
  EXPECT_TRUE(staging.queue("g"));
  staging.discard("g");
  staging.drain();
  EXPECT_EQ(staging.size(), 0u);
  EXPECT_TRUE(staging.queue("h"));  // the line is free again after a drain
  staging.drain();
}

class NullApp final : public AppHandle {
 public:
  void exit(int) override {}
  void emit(std::string_view, const Json&) override {}
  Status open_url(const std::string&) override { return {}; }
};

TEST(FigurePng, TheCommandAnswersThePngOrWritesTheChosenFile) {
  TempDir dir;
  Runtime runtime(2, 2);
  NullApp app;
  testing::MemorySecretStore secrets;
  oauth::OAuthState oauth;
  Services services{runtime, app, secrets, oauth};
  Handlers handlers;
  bind_commands(handlers, services);
  Dispatcher dispatcher(runtime, std::move(handlers));
  auto run = [&](Call call) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    EXPECT_TRUE(dispatcher.dispatch_command(std::move(call), [promise](Outcome o) { promise->set_value(std::move(o)); }));
    return answer.get();
  };
  const Bytes rgba = pattern(5, 4, true);

  Outcome outcome = run(Call::bytes("encode_figure", rgba, {{"x-width", "5"}, {"x-height", "4"}}));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(decode(std::get<Bytes>(*outcome)).rgba, rgba);

  // The chosen file is written whole, name percent-encoded as it travels.
  const fs::path target = dir / "Muestra 1_detecciones.png";
  fs::create_directories(target.parent_path());
  {
    std::ofstream old(target, std::ios::binary);
    old << "viejo";
  }
  outcome = run(Call::bytes("encode_figure", rgba,
                            {{"x-width", "5"}, {"x-height", "4"}, {"x-path", dir.path().string() + "/Muestra%201_detecciones.png"}}));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(std::get<Json>(*outcome).is_null());
  std::ifstream in(target, std::ios::binary);
  Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(decode(written).rgba, rgba);

  // A refused figure leaves the chosen file as it was.
  const fs::path untouched = dir / "otra.png";
  outcome = run(Call::bytes("encode_figure", Bytes(79, 0), {{"x-width", "5"}, {"x-height", "4"}, {"x-path", untouched.string()}}));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Los píxeles de la figura no coinciden con su tamaño: se esperaban 80 bytes y llegaron 79");
  EXPECT_FALSE(fs::exists(untouched));
  outcome = run(Call::bytes("encode_figure", rgba, {{"x-width", "5"}}));
  EXPECT_EQ(outcome.error(), "Falta el encabezado x-height");
  outcome = run(Call::bytes("encode_figure", rgba, {{"x-width", "5"}, {"x-height", "0"}}));
  EXPECT_EQ(outcome.error(), "Tamaño de figura inválido: 5 × 0");
  outcome = run(Call::json("encode_figure", Json::object()));
  EXPECT_FALSE(outcome.ok());

  // In bands: each answered at once, the figure saved with save_figures.
  auto band = [&](const std::string& id, std::uint32_t top, Bytes rows) {
    return run(Call::bytes("encode_figure", std::move(rows),
                           {{"x-width", "5"}, {"x-height", "4"}, {"x-figure", id}, {"x-top", std::to_string(top)}}));
  };
  ASSERT_TRUE(band("f-1", 0, Bytes(rgba.begin(), rgba.begin() + 40)).ok());
  ASSERT_TRUE(band("f-1", 2, Bytes(rgba.begin() + 40, rgba.end())).ok());
  EXPECT_EQ(band("f-2", 4, Bytes(20, 0)).error(), "Fila de figura inválida: 4");
  EXPECT_EQ(band("../f", 0, Bytes(20, 0)).error(), "Figura desconocida: ../f");
  const fs::path saved = dir / "bandas.png";
  outcome = run(Call::json("save_figures", {{"path", saved.string()}, {"zip", false}, {"figures", Json::array({{{"id", "f-1"}, {"name", "x.png"}}})}}));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  std::ifstream banded(saved, std::ios::binary);
  EXPECT_EQ(decode(Bytes((std::istreambuf_iterator<char>(banded)), std::istreambuf_iterator<char>())).rgba, rgba);
  // A discarded figure cannot be saved.
  ASSERT_TRUE(band("f-3", 0, Bytes(rgba.begin(), rgba.begin() + 40)).ok());
  ASSERT_TRUE(run(Call::json("discard_figures", {{"ids", Json::array({"f-3"})}})).ok());
  outcome = run(Call::json("save_figures", {{"path", (dir / "no.png").string()}, {"zip", false}, {"figures", Json::array({{{"id", "f-3"}, {"name", "x.png"}}})}}));
  EXPECT_EQ(outcome.error(), "La figura no llegó entera al programa");
  EXPECT_FALSE(fs::exists(dir / "no.png"));
  runtime.shutdown();
}

}  // namespace
}  // namespace quorvel::media
