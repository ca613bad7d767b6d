#include "media/figure_png.hpp"

#include <gtest/gtest.h>
#include <png.h>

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
  runtime.shutdown();
}

}  // namespace
}  // namespace quorvel::media
