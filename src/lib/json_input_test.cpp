// Outside JSON nested too deep is refused before anything recurses over it.
#include "lib/json_input.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "lib/args.hpp"

namespace quorvel {
namespace {

std::string nested(size_t levels, const std::string& open = "[", const std::string& close = "]") {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open;
  text += "1";
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    bool too_deep;
  } cases[] = {
      {nested(MAX_JSON_DEPTH), false},
      {nested(MAX_JSON_DEPTH + 1), true},
      {nested(50000), true},
      {nested(MAX_JSON_DEPTH + 1, "{\"a\":", "}"), true},
      // Brackets inside strings, also after escaped quotes and backslashes.
      {"[\"" + std::string(MAX_JSON_DEPTH + 5, '[') + "\"]", false},
      {"[\"\\\"" + std::string(MAX_JSON_DEPTH + 5, '{') + "\"]", false},
      {"[\"\\\\\"" + std::string(MAX_JSON_DEPTH + 5, '[') + "]", true},
      // Closing brackets in between keep the depth low.
      {[] {
         std::string t = "[";
         for (size_t i = 0; i < 5000; ++i) t += "[],";
         return t + "1]";
       }(),
       false},
      {"", false},
      {"\"unterminated [[[[", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_too_deep(c.text), c.too_deep) << c.text.substr(0, 40);
}

TEST(JsonDepth, ParsingRefusesDeepDocumentsWithASpanishText) {
  auto deep = parse_json(nested(50000));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "el JSON tiene más de 512 niveles de anidamiento");
  auto fine = parse_json(nested(MAX_JSON_DEPTH));
  ASSERT_TRUE(fine.ok());
  EXPECT_FALSE(fine->dump().empty());
  auto broken = parse_json("{\"a\": ");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("parse error", 0), 0U) << broken.error();
  EXPECT_TRUE(parse_json_or_discarded(nested(50000)).is_discarded());
  EXPECT_EQ(parse_json_or_discarded("[1]"), Json::array({1}));
}

TEST(JsonDepth, CallArgumentsOfEveryCommandAreLimited) {
  // The project document of a save and the body of a provider request are
  // the two places where the page sends a free JSON value.
  std::string deep_data = "{\"root\": \"/tmp\", \"id\": \"p_1\", \"data\": " + nested(50000, "{\"a\":", "}") + "}";
  std::string deep_body =
      "{\"provider\": \"openai\", \"method\": \"POST\", \"path\": \"/v1/x\", \"keyOverride\": null, "
      "\"body\": " +
      nested(50000) + "}";
  for (const auto& [command, text] :
       {std::pair{"write_project", deep_data}, std::pair{"provider_request", deep_body}}) {
    auto args = parse_call_arguments(command, text);
    ASSERT_FALSE(args.ok()) << command;
    EXPECT_EQ(args.error(), std::string("Argumentos inválidos para el comando ") + command +
                                ": el JSON tiene más de 512 niveles de anidamiento");
  }
  EXPECT_EQ(parse_call_arguments("read_project", "").value(), Json::object());
  EXPECT_EQ(parse_call_arguments("read_project", "{").error(), "Argumentos inválidos para el comando read_project");
}

// A server's reply is read as a browser's reader would take it: a number
// beyond a double and raw control characters do not turn the whole reply
// into something else; what still is no JSON is refused.
TEST(ReplyJson, ReadsWhatCanBeReadAndRefusesTheRest) {
  const std::string nul(1, '\0');
  struct Case {
    std::string text;
    std::optional<Json> read;
  } cases[] = {
      {R"({"a":[1,2.5,"x"]})", Json{{"a", {1, 2.5, "x"}}}},
      {R"({"usage":{"tokens":1e999},"n":-1E+400,"small":1e-999})",
       Json{{"usage", {{"tokens", nullptr}}}, {"n", nullptr}, {"small", 0.0}}},
      {"{\"text\":\"a" + nul + "b\tc\"}", Json{{"text", "a" + nul + "b\tc"}}},
      {"{\"a\":1}" + nul, Json{{"a", 1}}},
      {nul + "[1," + nul + "2]", Json{1, 2}},
      {"{\"a\":\"\\\"" + nul + "\"}", Json{{"a", "\"" + nul}}},
      {"1e999", Json(nullptr)},
      {"", std::nullopt},
      {"<html>", std::nullopt},
      {"{\"a\":1e999", std::nullopt},
      {"{\"a\": 1e5e5}", std::nullopt},
      {nested(MAX_JSON_DEPTH + 1), std::nullopt},
      {nested(50000) + nul, std::nullopt},
  };
  for (const Case& c : cases) {
    Result<Json> read = parse_reply_json(c.text);
    ASSERT_EQ(read.ok(), c.read.has_value()) << c.text.substr(0, 60);
    if (c.read) {
      EXPECT_EQ(*read, *c.read) << c.text.substr(0, 60);
    }
  }
}

TEST(JsonDepth, DepthOfAValueIsMeasuredWithoutRecursion) {
  Json deep = 1;
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_TRUE(json_deeper_than(deep));
  EXPECT_FALSE(json_deeper_than(*parse_json(nested(MAX_JSON_DEPTH))));
  EXPECT_TRUE(json_deeper_than(*parse_json(nested(MAX_JSON_DEPTH)), MAX_JSON_DEPTH - 1));
  EXPECT_FALSE(json_deeper_than(Json("texto")));
  // A value made in the program, not read: still refused before it is copied.
  Json args = Json::object();
  args["spec"] = std::move(deep);
  Call call = Call::json("request_image", std::move(args));
  auto copied = Args(call).value("spec");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "Argumentos inválidos para el comando request_image: " + json_too_deep_text());
  EXPECT_TRUE(take_argument(call, "spec").ok());
}

}  // namespace
}  // namespace quorvel
