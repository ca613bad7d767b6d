// The project store against hostile and careless input: documents nested too
// deep, symbolic links out of the projects folder, a copy killed half-way,
// and the leftovers of interrupted work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "lib/dispatcher.hpp"
#include "lib/json_input.hpp"
#include "oauth/oauth_state.hpp"
#include "storage/archive.hpp"
#include "storage/commands.hpp"
#include "storage/files.hpp"
#include "storage/leftovers.hpp"
#include "storage/projects.hpp"
#include "storage/store.hpp"
#include "testing/testing.hpp"

namespace quorvel::storage {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
using namespace std::chrono_literals;

// A process id above the kernel's largest: no process has it.
constexpr pid_t GONE = 0x3FFFFFF0;

std::string deep_text(size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += "{\"a\":[";
  text += "1";
  for (size_t i = 0; i < levels; ++i) text += "]}";
  return text;
}

// A value nested `levels` arrays deep, built without recursion.
Json deep_value(size_t levels) {
  Json value = 1;
  for (size_t i = 0; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    void* copy = std::malloc(content.size() + 1);
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

using quorvel::testing::NullApp;

Outcome dispatch(Call call) {
  Runtime runtime{1, 1};
  NullApp app;
  testing::MemorySecretStore secrets;
  oauth::OAuthState oauth;
  Services services{runtime, app, secrets, oauth};
  Handlers handlers;
  bind_commands(handlers, services);
  Dispatcher dispatcher(runtime, std::move(handlers));
  std::promise<Outcome> done;
  auto answer = done.get_future();
  EXPECT_TRUE(dispatcher.dispatch_command(std::move(call), [&done](Outcome o) { done.set_value(std::move(o)); }));
  return answer.get();
}

const std::string TOO_DEEP = "el JSON tiene más de 512 niveles de anidamiento";

TEST(DeepJson, EveryWayIntoTheStoreFailsCleanly) {
  TempDir root;
  const std::string r = root.path().string();
  const std::string deep = deep_text(50000);

  // An argument: a document built in the process (the page's text is
  // refused earlier, when the arguments are parsed).
  auto saved =
      dispatch(Call::json("write_project", {{"root", r}, {"id", "p_arg"}, {"data", {{"x", deep_value(50000)}}}}));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "El proyecto tiene más de 512 niveles de anidamiento; no se guardó");
  EXPECT_FALSE(fs::exists(root / "p_arg" / "project.json"));
  EXPECT_TRUE(
      dispatch(Call::json("write_project", {{"root", r}, {"id", "p_arg"}, {"data", {{"x", deep_value(500)}}}})).ok());

  // A file dropped in the projects folder, with and without a good backup.
  write_text(root / "p_file" / "project.json", deep);
  auto read = dispatch(Call::json("read_project", {{"root", r}, {"id", "p_file"}}));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(),
            "No se pudo abrir el proyecto: project.json dañado (" + TOO_DEEP + ") y sin copia de respaldo");
  write_text(root / "p_bak" / "project.json", deep);
  write_text(root / "p_bak" / "project.json.bak", R"({"name": "Respaldo"})");
  auto recovered = read_project(r, "p_bak");
  ASSERT_TRUE(recovered.ok());
  EXPECT_EQ((*recovered)["_recovered"], true);
  // A save never copies a document that deep over the good backup.
  refresh_backup(root / "p_bak", fs::file_time_type::clock::now() + 1h);
  EXPECT_EQ(read_text(root / "p_bak" / "project.json.bak"), R"({"name": "Respaldo"})");

  auto list = dispatch(Call::json("list_projects", {{"root", r}}));
  ASSERT_TRUE(list.ok()) << list.error();
  const Json projects = testing::answer_json(*list);
  bool broken_listed = false;
  for (const Json& p : projects)
    if (p["id"] == "p_file") broken_listed = p.value("_broken", "").find(TOO_DEEP) != std::string::npos;
  EXPECT_TRUE(broken_listed) << projects.dump();
  EXPECT_FALSE(projects.dump().empty());

  // An archive entry.
  write_zip(root / "hondo.kelpa", {{"project.json", deep}, {"images/img_1.png", "png"}});
  auto imported = dispatch(
      Call::json("import_project", {{"root", r}, {"src", (root / "hondo.kelpa").string()}, {"newId", "p_new"}}));
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error(), "project.json dañado: " + TOO_DEEP);
  EXPECT_FALSE(fs::exists(root / "p_new"));
}

// The command-line twin parses its arguments like the window does.
fs::path quorvel_invoke() { return fs::canonical("/proc/self/exe").parent_path() / "quorvel-invoke"; }

std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

TEST(DeepJson, PageArgumentsAreRefusedBeforeAnyCommandRuns) {
  TempDir dir;
  struct Case {
    std::string command;
    std::string args;
  } cases[] = {
      {"write_project",
       "{\"root\": \"" + dir.path().string() + "\", \"id\": \"p_1\", \"data\": " + deep_text(50000) + "}"},
      {"provider_request",
       "{\"provider\": \"openai\", \"method\": \"POST\", \"path\": \"/v1/responses\", "
       "\"keyOverride\": \"sk-x\", \"body\": " +
           deep_text(50000) + "}"},
  };
  for (const auto& c : cases) {
    write_text(dir / "args.json", c.args);
    auto [code, out] = run(quorvel_invoke().string() + " " + c.command + " @" + (dir / "args.json").string() + " 2>&1");
    EXPECT_EQ(code, 2) << c.command << ": " << out;
    EXPECT_EQ(out, "Argumentos inválidos para el comando " + c.command + ": " + TOO_DEEP + "\n");
  }
  EXPECT_FALSE(fs::exists(dir / "p_1"));
  // A large document, beyond one command-line argument, goes through @FILE.
  Json big = {{"root", dir.path().string()}, {"id", "p_big"}, {"data", {{"notes", std::string(300000, 'x')}}}};
  write_text(dir / "big.json", big.dump());
  auto [code, out] = run(quorvel_invoke().string() + " write_project @" + (dir / "big.json").string() + " 2>&1");
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(Json::parse(read_text(dir / "p_big" / "project.json")), big["data"]);
}

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    outside_file = outside / "secreto.txt";
    write_text(outside_file, "no tocar");
    fs::create_directories(outside / "images");
    write_text(outside / "images" / "img_1.png", "ajena");
    ASSERT_TRUE(
        write_image(Call::bytes("write_image", {'P'}, {{"x-root", r}, {"x-project", "p_src"}, {"x-image", "img_s"}})));
  }
  TempDir root_dir;
  TempDir outside;
  fs::path outside_file;
  std::string r = root_dir.path().string();
};

TEST_F(Links, CopyReplacesALinkInsteadOfWritingThroughIt) {
  fs::create_directories(root_dir / "p_dst" / "images");
  fs::create_symlink(outside_file, root_dir / "p_dst" / "images" / "img_t.png");
  ASSERT_TRUE(copy_image(r, "p_src", "img_s", "p_dst", "img_t"));
  EXPECT_EQ(read_text(outside_file), "no tocar");
  EXPECT_FALSE(fs::is_symlink(root_dir / "p_dst" / "images" / "img_t.png"));
  EXPECT_EQ(read_text(root_dir / "p_dst" / "images" / "img_t.png"), "P");
}

TEST_F(Links, NothingIsWrittenOrDeletedInAProjectFolderThatLeadsOutside) {
  fs::create_directory_symlink(outside.path(), root_dir / "p_out");
  // An images folder that leads outside is refused the same way.
  fs::create_directories(root_dir / "p_img");
  fs::create_directory_symlink(outside / "images", root_dir / "p_img" / "images");
  const std::string refused = "es un enlace que sale de la carpeta de proyectos";
  auto expect_refused = [&](const Status& status, const std::string& what) {
    ASSERT_FALSE(status.ok()) << what;
    EXPECT_NE(status.error().find(refused), std::string::npos) << what << ": " << status.error();
  };
  for (std::string project : {"p_out", "p_img"}) {
    expect_refused(
        write_image(Call::bytes("write_image", {'X'}, {{"x-root", r}, {"x-project", project}, {"x-image", "img_1"}})),
        project + " write_image");
    expect_refused(delete_image(r, project, "img_1"), project + " delete_image");
    expect_refused(copy_image(r, "p_src", "img_s", project, "img_1"), project + " copy_image");
  }
  expect_refused(write_project(r, "p_out", Json{{"name", "x"}}), "write_project");
  expect_refused(write_context(r, "p_out", "x").ok() ? Status{} : Status(fail(write_context(r, "p_out", "x").error())),
                 "write_context");
  expect_refused(write_doc(Call::bytes("write_doc", {'%', 'P', 'D', 'F'},
                                       {{"x-root", r}, {"x-project", "p_out"}, {"x-doc", "doc_1"}})),
                 "write_doc");
  // No document there: nothing to remove, nothing done.
  EXPECT_TRUE(delete_doc(r, "p_out", "doc_1").ok());
  EXPECT_EQ(read_text(outside / "images" / "img_1.png"), "ajena");
  EXPECT_EQ(read_text(outside_file), "no tocar");
  EXPECT_FALSE(fs::exists(outside / "project.json"));
  EXPECT_FALSE(fs::exists(outside / "CONTEXTO.md"));
  EXPECT_FALSE(fs::exists(outside / "docs"));
  // A document reached through the link is not removed.
  write_text(outside / "docs" / "doc_2.pdf", "%PDF ajeno");
  expect_refused(delete_doc(r, "p_out", "doc_2"), "delete_doc");
  EXPECT_EQ(read_text(outside / "docs" / "doc_2.pdf"), "%PDF ajeno");
  fs::remove_all(outside / "docs");
  // Reading through such a link still works.
  write_text(outside / "project.json", R"({"name": "Fuera"})");
  EXPECT_TRUE(read_project(r, "p_out").ok());
}

TEST_F(Links, LinksThatStayInsideTheProjectsFolderAreFine) {
  fs::create_directories(root_dir / "p_real");
  fs::create_directory_symlink(root_dir / "p_real", root_dir / "p_alias");
  ASSERT_TRUE(write_project(r, "p_alias", Json{{"name", "Alias"}}));
  EXPECT_TRUE(fs::exists(root_dir / "p_real" / "project.json"));
  // A projects folder reached through a link of its own.
  fs::create_directory_symlink(root_dir.path(), outside / "enlace");
  EXPECT_TRUE(write_project((outside / "enlace").string(), "p_via", Json{{"name", "Vía"}}));
  EXPECT_TRUE(fs::exists(root_dir / "p_via" / "project.json"));
}

TEST(CopyImage, AKilledCopyLeavesTheOldImageOrTheNewOne) {
  TempDir root;
  const std::string r = root.path().string();
  std::string old_image(3 << 20, 'o');
  std::string new_image(24 << 20, 'n');
  for (size_t i = 0; i < new_image.size(); i += 4096) new_image[i] = static_cast<char>('a' + i / 4096 % 26);
  write_text(root / "p_a" / "images" / "img_new.png", new_image);
  fs::path target = root / "p_b" / "images" / "img_t.png";

  // How long one copy takes here, to spread the kills over it.
  write_text(target, old_image);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(copy_image(r, "p_a", "img_new", "p_b", "img_t"));
  auto copy_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 random(18);
  int old_seen = 0;
  int new_seen = 0;
  for (int round = 0; round < 30; ++round) {
    write_text(target, old_image);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto copied = copy_image(r, "p_a", "img_new", "p_b", "img_t");
      ::_exit(copied ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (copy_time.count() * 3 / 2 + 1)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string content = read_text(target);
    ASSERT_TRUE(content == old_image || content == new_image)
        << "round " << round << ": " << content.size() << " bytes";
    (content == old_image ? old_seen : new_seen)++;
  }
  std::printf("copias interrumpidas: %d, terminadas: %d\n", old_seen, new_seen);
  // The temporaries of the killed copies go with the next save, once old.
  ASSERT_TRUE(write_project(r, "p_b", Json{{"name", "B"}}, fs::file_time_type::clock::now() + LEFTOVER_AGE + 1min));
  for (const auto& entry : fs::directory_iterator(root / "p_b" / "images"))
    EXPECT_EQ(entry.path().filename(), "img_t.png");
}

// A leftover named for process `pid`, last changed `age` ago.
fs::path leftover(const fs::path& folder, const std::string& target, pid_t pid, fs::file_time_type::duration age,
                  const std::string& suffix = "") {
  static int seq = 0;
  fs::path path = folder / ("." + target + "." + std::to_string(pid) + "." + std::to_string(++seq) + ".tmp" + suffix);
  write_text(path, "resto");
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  return path;
}

TEST(Leftovers, TemporaryNamesAreReadExactly) {
  struct Case {
    std::string name;
    std::optional<std::string> target;
  } cases[] = {
      {".project.json.123.4.tmp", "project.json"},
      {".img_1.png.99.0.tmp", "img_1.png"},
      {".p_x.5.6.tmp", "p_x"},
      {".Mi proyecto.kelpa.77.8.tmp.aB3dE9", "Mi proyecto.kelpa"},
      {".a.b.c.1.2.tmp", "a.b.c"},
      {"project.json.1.2.tmp", std::nullopt},
      {".project.json.tmp", std::nullopt},
      {".project.json.1.tmp", std::nullopt},
      {".x.1a.2.tmp", std::nullopt},
      {".x.0.2.tmp", std::nullopt},
      {"..1.2.tmp", std::nullopt},
      {".x.1.2.tmp.abc", std::nullopt},
      {".x.1.2.tmp.abc-ef", std::nullopt},
      {".x.1.2.tmpx", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_temporary_name(c.name);
    EXPECT_EQ(parsed.has_value(), c.target.has_value()) << c.name;
    if (parsed && c.target) {
      EXPECT_EQ(parsed->target, *c.target) << c.name;
    }
  }
}

TEST(Leftovers, ASaveRemovesOnlyOldLeftoversOfProcessesThatAreGone) {
  TempDir root;
  const std::string r = root.path().string();
  fs::path folder = root / "p_1";
  fs::create_directories(folder / "images");
  fs::create_directories(folder / "docs");
  fs::path gone[] = {leftover(folder, "project.json", GONE, 20min), leftover(folder, "CONTEXTO.md", GONE, 20min),
                     leftover(folder / "images", "img_1.png", GONE, 1h),
                     leftover(folder / "docs", "doc_1.pdf", GONE, 2h)};
  fs::path kept[] = {leftover(folder, "project.json", GONE, 1min),      // may still be written
                     leftover(folder, "project.json", ::getpid(), 1h),  // its process still runs
                     leftover(folder, "project.json", ::getppid(), 1h)};
  write_text(folder / ".notas.tmp", "del usuario");
  ASSERT_TRUE(write_project(r, "p_1", Json{{"name", "Uno"}}));
  for (const auto& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(folder / ".notas.tmp"));
}

TEST(Leftovers, ListingRemovesOldStagingFoldersAndNeverListsAnyOfThem) {
  TempDir root;
  const std::string r = root.path().string();
  ASSERT_TRUE(write_project(r, "p_ok", Json{{"name", "Bien"}}));
  auto staging = [&](const std::string& name, fs::file_time_type::duration age) {
    fs::path folder = root / name;
    write_text(folder / "images" / "img_1.png", "png");
    write_text(folder / "project.json", R"({"name": "A medio importar"})");
    auto when = fs::file_time_type::clock::now() - age;
    for (const fs::path& p : {folder / "images" / "img_1.png", folder / "images", folder / "project.json", folder})
      fs::last_write_time(p, when);
    return folder;
  };
  fs::path old_staging = staging(".p_a." + std::to_string(GONE) + ".3.tmp", 1h);
  fs::path fresh_staging = staging(".p_b." + std::to_string(GONE) + ".4.tmp", 1min);
  fs::path running = staging(".p_c." + std::to_string(::getpid()) + ".5.tmp", 1h);
  write_text(root / ".p_d.1.2.tmp" / "project.json", "{");  // broken, still a temporary
  auto list = list_projects(r);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1U) << list->dump();
  EXPECT_EQ((*list)[0]["id"], "p_ok");
  EXPECT_FALSE(fs::exists(old_staging));
  EXPECT_TRUE(fs::exists(fresh_staging));
  EXPECT_TRUE(fs::exists(running));
}

TEST(Leftovers, AnExportRemovesOldLeftoversOfArchivesInItsFolder) {
  TempDir root;
  TempDir exports;
  const std::string r = root.path().string();
  ASSERT_TRUE(write_project(r, "p_1", Json{{"name", "Uno"}}));
  fs::path gone[] = {leftover(exports.path(), "Uno.kelpa", GONE, 1h),
                     leftover(exports.path(), "Uno.kelpa", GONE, 1h, ".Xy12Zw"),
                     leftover(exports.path(), "Otro.kelpa", GONE, 1h, ".a1b2c3")};
  fs::path kept[] = {leftover(exports.path(), "informe.pdf", GONE, 1h),
                     leftover(exports.path(), "Uno.kelpa", GONE, 2min)};
  ASSERT_TRUE(export_project(r, "p_1", (exports / "Uno.kelpa").string()));
  for (const auto& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  // A plain file write takes the leftovers of its own name only.
  ASSERT_TRUE(write_file(Call::bytes("write_file", {'x'}, {{"x-path", (exports / "informe.pdf").string()}})));
  EXPECT_FALSE(fs::exists(kept[0]));
  EXPECT_TRUE(fs::exists(kept[1]));
}

}  // namespace
}  // namespace quorvel::storage
