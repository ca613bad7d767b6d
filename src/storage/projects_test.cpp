#include "storage/projects.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/testing.hpp"

namespace quorvel::storage {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
using namespace std::chrono_literals;

std::map<std::string, Json> by_id(const Json& list) {
  std::map<std::string, Json> out;
  for (const auto& entry : list) out[entry.at("id").get<std::string>()] = entry;
  return out;
}

TEST(WriteProject, StoresSortedPrettyJsonAndReadsItBackUnderTheFolderId) {
  TempDir root;
  Json data = Json::parse(R"({"name": "Conteo", "id": "otro", "labels": [], "schemaVersion": 1})");
  ASSERT_TRUE(write_project(root.path().string(), "p_1", data).ok());
  EXPECT_EQ(read_text(root / "p_1" / "project.json"),
            "{\n  \"id\": \"otro\",\n  \"labels\": [],\n  \"name\": \"Conteo\",\n  \"schemaVersion\": 1\n}");
  auto read = read_project(root.path().string(), "p_1");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->at("id"), "p_1");
  EXPECT_EQ(read->at("name"), "Conteo");
  EXPECT_FALSE(read->contains("_recovered"));
  EXPECT_EQ(write_project(root.path().string(), "../x", data).error(), "Identificador inválido: ../x");
  for (Json other : {Json::array({1}), Json("texto"), Json(1), Json(nullptr)}) {
    EXPECT_EQ(write_project(root.path().string(), "p_1", other).error(),
              "El proyecto no es un objeto JSON; no se guardó");
  }
  EXPECT_EQ(read_project(root.path().string(), "p_1")->at("name"), "Conteo");
}

TEST(WriteProject, KeepsTheBackupForTenMinutes) {
  TempDir root;
  const std::string r = root.path().string();
  auto start = fs::file_time_type::clock::now();
  ASSERT_TRUE(write_project(r, "p_1", Json{{"v", 1}}, start).ok());
  EXPECT_FALSE(fs::exists(root / "p_1" / "project.json.bak"));  // nothing earlier to keep
  ASSERT_TRUE(write_project(r, "p_1", Json{{"v", 2}}, start).ok());
  fs::path backup = root / "p_1" / "project.json.bak";
  EXPECT_EQ(Json::parse(read_text(backup))["v"], 1);
  fs::last_write_time(backup, start);

  ASSERT_TRUE(write_project(r, "p_1", Json{{"v", 3}}, start + 600s).ok());
  EXPECT_EQ(Json::parse(read_text(backup))["v"], 1);
  ASSERT_TRUE(write_project(r, "p_1", Json{{"v", 4}}, start + 601s).ok());
  EXPECT_EQ(Json::parse(read_text(backup))["v"], 3);
}

TEST(ReadProject, RecoversFromTheBackupOrExplainsWhy) {
  TempDir root;
  write_text(root / "p_1" / "project.json", "{broken");
  write_text(root / "p_1" / "project.json.bak", R"({"name": "copia", "id": "x"})");
  auto recovered = read_project(root.path().string(), "p_1");
  ASSERT_TRUE(recovered.ok());
  EXPECT_EQ(*recovered, (Json{{"name", "copia"}, {"id", "p_1"}, {"_recovered", true}}));

  fs::remove(root / "p_1" / "project.json.bak");
  auto broken = read_project(root.path().string(), "p_1");
  EXPECT_EQ(broken.error(),
            "No se pudo abrir el proyecto: project.json dañado (parse error at line 1, column 2: syntax error while "
            "parsing object key - invalid literal; last read: '{b'; expected string literal) y sin copia de respaldo");
  EXPECT_EQ(read_project(root.path().string(), "p 1").error(), "Identificador inválido: p 1");
}

TEST(ReadProject, RefusesDocumentsThatAreNotObjects) {
  TempDir root;
  for (const char* text : {"[1, 2]", "\"texto\"", "3", "true"}) {
    write_text(root / "p_1" / "project.json", text);
    auto read = read_project(root.path().string(), "p_1");
    EXPECT_FALSE(read.ok()) << text;
  }
  write_text(root / "p_1" / "project.json", "null");
  EXPECT_EQ(*read_project(root.path().string(), "p_1"), (Json{{"id", "p_1"}}));
}

TEST(ListProjects, CreatesAMissingFolder) {
  TempDir dir;
  fs::path root = dir / "a" / "Proyectos";
  auto list = list_projects(root.string());
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, Json::array());
  EXPECT_TRUE(fs::is_directory(root));
}

TEST(ListProjects, ListsGoodBrokenAndRecoveredFolders) {
  TempDir root;
  write_text(root / "p_good" / "project.json", R"({"name": "bueno", "id": "stale"})");
  write_text(root / "p_rec" / "project.json", "{");
  write_text(root / "p_rec" / "project.json.bak", R"({"name": "copia"})");
  write_text(root / "p_broken" / "project.json", "{");
  write_text(root / "p_array" / "project.json", "[1]");
  write_text(root / "con blanco" / "project.json", R"({"name": "fuera"})");
  write_text(root / "roto con blanco" / "project.json", "");
  write_text(root / "p_empty" / "otro.txt", "x");
  write_text(root / "suelto.json", "{}");
  // A folder that can't be examined (a loop of links) must not hide the rest.
  fs::create_symlink("p_loop", root / "p_loop");

  auto list = list_projects(root.path().string());
  ASSERT_TRUE(list.ok()) << list.error();
  auto entries = by_id(*list);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : entries) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p_array", "p_broken", "p_good", "p_loop", "p_rec", "roto con blanco"}));
  EXPECT_EQ(entries["p_good"], (Json{{"name", "bueno"}, {"id", "p_good"}}));
  EXPECT_EQ(entries["p_rec"], (Json{{"name", "copia"}, {"id", "p_rec"}, {"_recovered", true}}));
  for (const char* id : {"p_array", "p_broken", "roto con blanco"}) {
    EXPECT_EQ(entries[id].size(), 2U) << id;
    EXPECT_EQ(entries[id]["_broken"].get<std::string>().rfind("project.json dañado (", 0), 0U) << id;
  }
  EXPECT_EQ(entries["p_loop"]["_broken"], "Too many levels of symbolic links (os error 40)");
}

TEST(ListProjects, FailsWhenTheRootIsNotAFolder) {
  TempDir dir;
  write_text(dir / "file", "x");
  EXPECT_EQ(list_projects((dir / "file").string()).error(), "Not a directory (os error 20)");
}

TEST(WriteContext, WritesTheTextAndAnswersItsPath) {
  TempDir root;
  auto path = write_context(root.path().string(), "p_1", "# Contexto\nñandú\n");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (root / "p_1" / "CONTEXTO.md").string());
  EXPECT_EQ(read_text(*path), "# Contexto\nñandú\n");
}

TEST(DeleteProject, RemovesTheFolderWithoutFollowingLinks) {
  TempDir root;
  TempDir outside;
  write_text(outside / "keep.txt", "keep");
  write_text(root / "p_1" / "project.json", "{}");
  fs::create_directory_symlink(outside.path(), root / "p_1" / "link");
  ASSERT_TRUE(delete_project(root.path().string(), "p_1").ok());
  EXPECT_FALSE(fs::exists(root / "p_1"));
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
  EXPECT_TRUE(delete_project(root.path().string(), "p_1").ok());
}

TEST(DeleteProject, ReportsFailuresOtherThanAbsence) {
  TempDir dir;
  write_text(dir / "root", "a file where the projects folder should be");
  EXPECT_EQ(delete_project((dir / "root").string(), "p_1").error(), "Not a directory (os error 20)");
}

TEST(WriteProject, TwoProjectsSaveAtTheSameTime) {
  TempDir root;
  const std::string r = root.path().string();
  auto save = [&r](const std::string& id) {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(write_project(r, id, Json{{"n", i}, {"who", id}}).ok());
  };
  std::thread a(save, "p_a");
  std::thread b(save, "p_b");
  a.join();
  b.join();
  EXPECT_EQ(read_project(r, "p_a")->at("who"), "p_a");
  EXPECT_EQ(read_project(r, "p_b")->at("n"), 49);
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "p_a"), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace quorvel::storage
