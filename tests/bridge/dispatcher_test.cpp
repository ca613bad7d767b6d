#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "lib/args.hpp"
#include "lib/command_table.hpp"
#include "lib/text.hpp"

namespace quorvel {
namespace {

struct Dispatched {
  bool handled;
  std::optional<Outcome> outcome;
};

Dispatched dispatch(Dispatcher& d, Call call) {
  std::promise<Outcome> p;
  auto f = p.get_future();
  bool handled = d.dispatch_command(std::move(call), [&p](Outcome o) { p.set_value(std::move(o)); });
  if (!handled) return {false, std::nullopt};
  return {true, f.get()};
}

Handlers echo_handlers() {
  Handlers h;
  h["write_image"] = [](Call call, Reply reply) {
    auto body = byte_body(call);
    if (!body) return reply(body.failure());
    auto it = call.headers.find("x-image");
    if (it == call.headers.end()) return reply(fail("Falta el encabezado x-image"));
    reply(Answer{Json(text::form_decode(it->second))});
  };
  h["read_project"] = [](Call call, Reply reply) {
    Args args(call);
    auto id = args.text("id");
    if (!id) return reply(id.failure());
    reply(Answer{Json(*id)});
  };
  h["list_projects"] = [](Call, Reply) { throw std::runtime_error("boom"); };
  h["delete_project"] = [](Call, Reply) { /* never answers */ };
  return h;
}

TEST(Dispatcher, NamesAreMatchedExactlyByLengthAndCase) {
  Runtime runtime(2, 1);
  Dispatcher d(runtime, echo_handlers());
  struct Case {
    std::string name;
    bool handled;
  } cases[] = {
      {"abcdefg", false},                 // 7 characters
      {"abcdefghijklmnopqrstu", false},   // 21 characters
      {"Read_project", false},            // known name, capital letter
      {"read_projects", false},
      {"read_project", true},
      {"has_api_key", true},              // in the table, no body yet
      {"default_projects_dir", true},     // 20 characters
  };
  for (const auto& c : cases) {
    auto r = dispatch(d, Call::json(c.name, Json::object()));
    EXPECT_EQ(r.handled, c.handled) << c.name;
  }
  EXPECT_EQ(COMMANDS.size(), 38u);
}

TEST(Dispatcher, CommandWithoutBodyAnswersNotImplemented) {
  Runtime runtime(2, 1);
  Dispatcher d(runtime, {});
  auto r = dispatch(d, Call::json("has_api_key", {{"provider", "gemini"}}));
  ASSERT_TRUE(r.handled);
  ASSERT_FALSE(r.outcome->ok());
  EXPECT_EQ(r.outcome->error(), not_implemented_text("has_api_key"));
}

TEST(Dispatcher, ByteCommandRefusesJsonBody) {
  Runtime runtime(2, 1);
  Dispatcher d(runtime, echo_handlers());
  for (const char* name : {"write_image", "decode_raw", "write_doc", "write_file", "cellpose_segment"}) {
    auto r = dispatch(d, Call::json(name, Json::object()));
    ASSERT_TRUE(r.handled) << name;
    EXPECT_EQ(r.outcome->error(), "Se esperaba un cuerpo binario") << name;
  }
}

TEST(Dispatcher, HeadersArriveDecodedAndMissingOnesFail) {
  Runtime runtime(2, 1);
  Dispatcher d(runtime, echo_handlers());
  // "a+b & 50% ñ" percent-encoded the way the page does it.
  auto r = dispatch(d, Call::bytes("write_image", {1, 2}, {{"x-image", "a%2Bb%20%26%2050%25%20%C3%B1"}}));
  ASSERT_TRUE(r.outcome->ok()) << r.outcome->error();
  EXPECT_EQ(std::get<Json>(**r.outcome), "a+b & 50% ñ");

  auto missing = dispatch(d, Call::bytes("write_image", {1}, {}));
  EXPECT_EQ(missing.outcome->error(), "Falta el encabezado x-image");
}

TEST(Dispatcher, ArgumentFailuresNameCommandAndKey) {
  Runtime runtime(2, 1);
  Dispatcher d(runtime, echo_handlers());
  for (Json args : {Json::object(), Json{{"id", 5}}, Json::array(), Json("texto")}) {
    auto r = dispatch(d, Call::json("read_project", args));
    ASSERT_FALSE(r.outcome->ok()) << args.dump();
    EXPECT_NE(r.outcome->error().find("read_project"), std::string::npos);
    EXPECT_NE(r.outcome->error().find("id"), std::string::npos);
  }
}

TEST(Dispatcher, ThrowingOrSilentBodiesStillAnswer) {
  Runtime runtime(2, 1);
  Dispatcher d(runtime, echo_handlers());
  auto thrown = dispatch(d, Call::json("list_projects", {{"root", "/x"}}));
  EXPECT_NE(thrown.outcome->error().find("boom"), std::string::npos);
  auto silent = dispatch(d, Call::json("delete_project", {{"root", "/x"}, {"id", "p"}}));
  EXPECT_FALSE(silent.outcome->ok());
}

TEST(Dispatcher, TasksNeverBlockTheCallingThread) {
  Runtime runtime(2, 1);
  std::promise<void> release;
  auto released = release.get_future().share();
  Handlers h;
  h["read_project"] = [released](Call, Reply reply) {
    released.wait();
    reply(Answer{Json(nullptr)});
  };
  Dispatcher d(runtime, std::move(h));
  std::promise<Outcome> p;
  auto f = p.get_future();
  EXPECT_TRUE(d.dispatch_command(Call::json("read_project", Json::object()), [&p](Outcome o) { p.set_value(std::move(o)); }));
  // Returned while the body is still waiting.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(f.get().ok());
}

TEST(HeaderDecoding, FormRules) {
  struct Case {
    std::string raw;
    std::string decoded;
  } cases[] = {
      {"plain", "plain"},
      {"a+b", "a b"},  // a bare "+" is a blank
      {"%2F%2f", "//"},
      {"%C3%A1rbol", "árbol"},
      {"%", "%"},      // malformed escapes stay as they are
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%C3", "\xEF\xBF\xBD"},  // invalid UTF-8 is replaced
  };
  for (const auto& c : cases) EXPECT_EQ(text::form_decode(c.raw), c.decoded) << c.raw;
}

}  // namespace
}  // namespace quorvel
