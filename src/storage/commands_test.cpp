// The storage commands as the page reaches them: through the dispatcher,
// and through the command-line twin quorvel-invoke.
#include "storage/commands.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <future>

#include "lib/dispatcher.hpp"
#include "oauth/oauth_state.hpp"
#include "testing/testing.hpp"

namespace quorvel::storage {
namespace {

using testing::read_text;
using testing::TempDir;
namespace fs = std::filesystem;

using quorvel::testing::NullApp;

class Bridge : public ::testing::Test {
 protected:
  Bridge() {
    Handlers handlers;
    bind_commands(handlers, services);
    dispatcher = std::make_unique<Dispatcher>(runtime, std::move(handlers));
  }
  Outcome call(Call c) {
    std::promise<Outcome> done;
    auto answer = done.get_future();
    EXPECT_TRUE(dispatcher->dispatch_command(std::move(c), [&done](Outcome o) { done.set_value(std::move(o)); }));
    return answer.get();
  }
  Runtime runtime{2, 1};
  NullApp app;
  testing::MemorySecretStore secrets;
  oauth::OAuthState oauth;
  Services services{runtime, app, secrets, oauth};
  std::unique_ptr<Dispatcher> dispatcher;
  TempDir root;
};

TEST_F(Bridge, ProjectRoundTrip) {
  const std::string r = root.path().string();
  auto written = call(Call::json("write_project", {{"root", r}, {"id", "p_1"}, {"data", {{"name", "A"}}}}));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(std::get<Json>(*written), Json(nullptr));
  auto read = call(Call::json("read_project", {{"root", r}, {"id", "p_1"}}));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(testing::answer_json(*read), (Json{{"name", "A"}, {"id", "p_1"}}));
  auto list = call(Call::json("list_projects", {{"root", r}}));
  EXPECT_EQ(testing::answer_json(*list).size(), 1U);
  auto context = call(Call::json("write_context", {{"root", r}, {"id", "p_1"}, {"text", "x"}}));
  EXPECT_EQ(std::get<Json>(*context), (root / "p_1" / "CONTEXTO.md").string());
}

TEST_F(Bridge, BytesTravelBothWays) {
  const std::string r = root.path().string();
  Bytes png = {0x89, 'P', 'N', 'G'};
  ASSERT_TRUE(call(Call::bytes("write_image", png, {{"x-root", r}, {"x-project", "p_1"}, {"x-image", "img_1"}})).ok());
  auto read = call(Call::json("read_image", {{"root", r}, {"project", "p_1"}, {"image", "img_1"}}));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::get<Bytes>(*read), png);
  auto missing = call(Call::json("read_image", {{"root", r}, {"project", "p_1"}, {"image", "img_2"}}));
  EXPECT_EQ(missing.error().rfind("No se encontró la imagen", 0), 0U);
}

TEST_F(Bridge, ArgumentsThatAreNotObjectsAreRefused) {
  for (Json args : {Json::array({1, 2}), Json("text"), Json(3), Json(nullptr)}) {
    auto outcome = call(Call::json("write_project", args));
    EXPECT_FALSE(outcome.ok()) << args.dump();
  }
  auto mistyped = call(Call::json("read_project", {{"root", 1}, {"id", "p_1"}}));
  EXPECT_NE(mistyped.error().find("read_project"), std::string::npos);
}

// The command-line twin, next to this test in the build's bin folder.
fs::path quorvel_invoke() { return fs::canonical("/proc/self/exe").parent_path() / "quorvel-invoke"; }

std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = ::pclose(pipe);
  return {WEXITSTATUS(status), output};
}

TEST(QuorvelInvoke, WritesAndReadsAProject) {
  fs::path tool = quorvel_invoke();
  ASSERT_TRUE(fs::exists(tool)) << "quorvel-invoke is built next to this test: " << tool;
  TempDir root;
  Json args = {{"root", root.path().string()}, {"id", "p_cli"}, {"data", {{"name", "Desde la terminal"}}}};
  auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  auto [write_code, write_out] = run(tool.string() + " write_project " + quoted(args.dump()));
  EXPECT_EQ(write_code, 0);
  EXPECT_EQ(write_out, "null\n");
  EXPECT_EQ(read_text(root / "p_cli" / "project.json"), "{\n  \"name\": \"Desde la terminal\"\n}");
  Json read_args = {{"root", root.path().string()}, {"id", "p_cli"}};
  auto [read_code, read_out] = run(tool.string() + " read_project " + quoted(read_args.dump()));
  EXPECT_EQ(read_code, 0);
  EXPECT_EQ(Json::parse(read_out), (Json{{"name", "Desde la terminal"}, {"id", "p_cli"}}));
  auto [bad_code, bad_out] = run(tool.string() + " read_project " + quoted(R"({"root": "/", "id": "a b"})") + " 2>&1");
  EXPECT_EQ(bad_code, 1);
  EXPECT_EQ(bad_out, "Identificador inválido: a b\n");
}

}  // namespace
}  // namespace quorvel::storage
