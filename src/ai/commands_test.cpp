// provider_request through the command table, with the request images of
// the media module filling its body as the program wires them.
#include "ai/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>

#include "keys/key_store.hpp"
#include "media/png.hpp"
#include "media/request_image_refs.hpp"
#include "testing/command_rig.hpp"

namespace quorvel::ai {
namespace {

namespace fs = std::filesystem;

const char* const NOT_SENT = "no se envía: es una prueba";

std::string nested(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

// A command table with provider_request, whose bodies are filled by the
// media module's request images. A filled body is kept and never sent (the
// filler then answers a failure of its own), so no test here reaches a
// provider.
class ProviderRequestCommand : public ::testing::Test {
 protected:
  ProviderRequestCommand()
      : images(media::RequestImages::create(
            [this](std::function<void()> task, Priority priority) {
              rig.runtime.spawn_blocking(std::move(task), priority);
            },
            2, 2)) {
    fs::create_directories(dir.path() / "p_1" / "images");
    const std::vector<std::uint8_t> rgb(std::size_t{64} * 48 * 3, 90);
    Bytes png = media::encode_png_rgb(64, 48, rgb.data()).value();
    std::ofstream(dir.path() / "p_1" / "images" / "img_a.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    rig.secrets.items[{keys::SERVICE, "openai"}] = "sk-guardada";
  }

  // A reference to the stored picture, with `spec` as its recipe.
  std::string ref(const std::string& spec = R"({"kind":"whole","longest":32})") const {
    return std::string(media::REQUEST_IMAGE_REF) + R"({"root":")" + dir.path().string() +
           R"(","project":"p_1","image":"img_a","spec":)" + spec + R"(,"display":null})";
  }

  // An OpenAI request body with `image` as the image part's data URL tail
  // and `text` as the prompt.
  static Json body(const std::string& image, const std::string& text = "Contá las células") {
    return Json{{"model", "gpt-5"},
                {"messages",
                 {{{"role", "user"},
                   {"content",
                    {{{"type", "text"}, {"text", text}},
                     {{"type", "image_url"},
                      {"image_url", {{"url", "data:image/jpeg;base64," + image}, {"detail", "high"}}}}}}}}}};
  }

  Outcome call(const std::string& provider, const std::string& method, const std::string& path, Json request_body,
               std::optional<std::string> key = std::nullopt) {
    Json args = {{"provider", provider}, {"method", method}, {"path", path}, {"body", std::move(request_body)}};
    args["keyOverride"] = key ? Json(*key) : Json(nullptr);
    return rig.call(Call::json("provider_request", std::move(args)));
  }

  testing::TempDir dir;
  std::atomic<int> fills{0};
  std::mutex lock;
  std::optional<Result<Json>> filled;
  testing::CommandRig rig{[this](Handlers& handlers, Services& services) {
    bind_commands(handlers, services, [this](Json request_body, std::function<void(Result<Json>)> done) {
      ++fills;
      media::fill_request_images(*images, std::move(request_body), [this, done](Result<Json> result) {
        if (!result) return done(result.failure());
        {
          std::lock_guard guard(lock);
          filled = std::move(result);
        }
        done(fail(NOT_SENT));
      });
    });
  }};
  std::shared_ptr<media::RequestImages> images;
};

// The provider, the path, the key and the method are checked before the
// body's images are made: a call that will not be sent makes none.
TEST_F(ProviderRequestCommand, ACallThatFailsItsChecksMakesNoImage) {
  const struct {
    std::string provider, method, path;
    std::optional<std::string> key;
    bool stored_key;
    std::string failure;
  } cases[] = {
      {"nadie", "POST", "/v1/chat/completions", "sk-x", true, "Proveedor desconocido: nadie"},
      {"openai", "POST", "/v1/../chat", "sk-x", true, "Ruta inválida"},
      {"openai", "POST", "v1/chat/completions", std::nullopt, true, "Ruta inválida"},
      {"openai", "POST", "/v1/chat/completions", "  ", false, "NO_KEY: No hay API key cargada para este proveedor"},
      {"openai", "POST", "/v1/chat/completions", "clave\r\nX-Otra: 1", true,
       "INVALID_KEY: La API key tiene caracteres no permitidos"},
      {"openai", "post", "/v1/chat/completions", std::nullopt, true, "Método no permitido"},
  };
  for (const auto& c : cases) {
    if (!c.stored_key) rig.secrets.items.clear();
    Outcome answer = call(c.provider, c.method, c.path, body(ref()), c.key);
    ASSERT_FALSE(answer.ok()) << c.failure;
    EXPECT_EQ(answer.error(), c.failure);
    rig.secrets.items[{keys::SERVICE, "openai"}] = "sk-guardada";
  }
  EXPECT_EQ(fills, 0);
  EXPECT_EQ(images->decodes(), 0u);

  // The same body on a call that passes its checks has its image made.
  EXPECT_EQ(call("openai", "POST", "/v1/chat/completions", body(ref())).error(), NOT_SENT);
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(images->decodes(), 1u);
  std::lock_guard guard(lock);
  ASSERT_TRUE(filled.has_value());
  const std::string url = (**filled)["messages"][0]["content"][1]["image_url"]["url"];
  EXPECT_EQ(url.rfind("data:image/jpeg;base64,/9j/", 0), 0u) << url.substr(0, 40);
}

// A reference nested hundreds of thousands of levels deep ends the call
// with a Spanish failure; the same text in the prompt is no reference at
// all and leaves as it came.
TEST_F(ProviderRequestCommand, DeepReferencesAreRefusedAndPromptTextIsNeverOne) {
  const std::string deep_ref = ref(nested(300000));
  Outcome refused = call("openai", "POST", "/v1/chat/completions", body(deep_ref));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), media::BAD_REQUEST_IMAGE_REF_TEXT);

  const Json quoted = body(ref(), "Un texto que cita data:image/png;base64," + deep_ref);
  Outcome sent = call("openai", "POST", "/v1/chat/completions", quoted);
  EXPECT_EQ(sent.error(), NOT_SENT);
  std::lock_guard guard(lock);
  ASSERT_TRUE(filled.has_value());
  EXPECT_EQ((**filled)["messages"][0]["content"][0], quoted["messages"][0]["content"][0]);
  EXPECT_NE((**filled)["messages"][0]["content"][1], quoted["messages"][0]["content"][1]);
}

}  // namespace
}  // namespace quorvel::ai
