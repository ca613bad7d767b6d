#include "storage/archive.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include "storage/projects.hpp"
#include "testing/testing.hpp"

namespace quorvel::storage {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

struct EntryInfo {
  std::string name;
  std::string content;
  zip_uint16_t method;
  zip_uint8_t opsys;
  zip_uint32_t attributes;
  time_t mtime;
};

std::vector<EntryInfo> read_archive(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  std::vector<EntryInfo> entries;
  if (archive == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    EntryInfo info{st.name, std::string(st.size, '\0'), st.comp_method, 0, 0, st.mtime};
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &info.opsys, &info.attributes);
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, info.content.data(), st.size);
    zip_fclose(file);
    entries.push_back(info);
  }
  zip_discard(archive);
  return entries;
}

// Writes an archive with the given (name, content) entries, in order.
void make_archive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    void* copy = std::malloc(content.size() + 1);
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW), 0) << name;
  }
  ASSERT_EQ(zip_close(archive), 0);
}

class Archive : public ::testing::Test {
 protected:
  void SetUp() override {
    root_text = root.path().string();
    ASSERT_TRUE(write_project(root_text, "p_1", Json{{"name", "Conteo"}, {"schemaVersion", 1}}).ok());
    write_text(root / "p_1" / "project.json.bak", "{}");
    write_text(root / "p_1" / "CONTEXTO.md", "# contexto");
    write_text(root / "p_1" / "images" / "img_1.png", std::string(3000, 'a'));
    write_text(root / "p_1" / "images" / "img_2.png", "second");
    write_text(root / "p_1" / "images" / "sub" / "img_3.png", "nested");
    write_text(root / "p_1" / "docs" / "doc_1.pdf", "%PDF-1.4 " + std::string(2000, 'b'));
    write_text(secret / "id_rsa", "secret");
    fs::create_symlink(secret / "id_rsa", root / "p_1" / "images" / "img_link.png");
  }
  TempDir root;
  TempDir secret;
  TempDir out;
  std::string root_text;
};

TEST_F(Archive, ExportWritesTheProjectImagesAndDocuments) {
  fs::path dest = out / "Conteo.kelpa";
  ASSERT_TRUE(export_project(root_text, "p_1", dest.string()).ok());
  auto entries = read_archive(dest);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  ASSERT_EQ(names.size(), 4U);
  EXPECT_EQ(names[0], "project.json");
  std::vector<std::string> images(names.begin() + 1, names.begin() + 3);
  std::sort(images.begin(), images.end());
  EXPECT_EQ(images, (std::vector<std::string>{"images/img_1.png", "images/img_2.png"}));
  EXPECT_EQ(names[3], "docs/doc_1.pdf");
  for (const auto& e : entries) {
    bool image = e.name.rfind("images/", 0) == 0;
    EXPECT_EQ(e.method, image ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX);
    EXPECT_EQ(e.attributes >> 16, 0100644U) << e.name;
    std::tm* when = std::localtime(&e.mtime);
    EXPECT_EQ(when->tm_year, 80);
    EXPECT_EQ(when->tm_mon, 0);
    EXPECT_EQ(when->tm_mday, 1);
    EXPECT_EQ(when->tm_hour, 0);
  }
  EXPECT_EQ(entries[0].content, read_text(root / "p_1" / "project.json"));
  EXPECT_EQ(entries[3].content, read_text(root / "p_1" / "docs" / "doc_1.pdf"));
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

TEST_F(Archive, FailedExportKeepsTheEarlierArchive) {
  fs::path dest = out / "old.kelpa";
  write_text(dest, "earlier archive");
  EXPECT_EQ(export_project(root_text, "p_none", dest.string()).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(export_project(root_text, "p.1", dest.string()).error(), "Identificador inválido: p.1");
  fs::remove(root / "p_1" / "project.json");
  fs::create_symlink(secret / "id_rsa", root / "p_1" / "project.json");
  EXPECT_EQ(export_project(root_text, "p_1", dest.string()).error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_text(dest), "earlier archive");
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

TEST_F(Archive, ImportMakesANewProjectFolder) {
  fs::path dest = out / "p.kelpa";
  ASSERT_TRUE(export_project(root_text, "p_1", dest.string()).ok());
  auto document = import_project(root_text, dest.string(), "p_2");
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(*document, (Json{{"name", "Conteo"}, {"schemaVersion", 1}}));
  EXPECT_FALSE(fs::exists(root / "p_2" / "project.json"));
  EXPECT_EQ(read_text(root / "p_2" / "images" / "img_1.png"), std::string(3000, 'a'));
  EXPECT_EQ(read_text(root / "p_2" / "images" / "img_2.png"), "second");
  EXPECT_EQ(read_text(root / "p_2" / "docs" / "doc_1.pdf"), read_text(root / "p_1" / "docs" / "doc_1.pdf"));
  EXPECT_FALSE(fs::exists(root / "p_2" / "images" / "img_link.png"));

  // Never over an existing folder, which stays untouched.
  EXPECT_EQ(import_project(root_text, dest.string(), "p_1").error(), "Ya existe una carpeta con ese identificador");
  EXPECT_TRUE(fs::exists(root / "p_1" / "CONTEXTO.md"));
  EXPECT_EQ(import_project(root_text, dest.string(), "p/3").error(), "Identificador inválido: p/3");
}

TEST_F(Archive, ImportFlushesEveryFileAndFolderBeforeTheRename) {
  fs::path dest = out / "p.kelpa";
  ASSERT_TRUE(export_project(root_text, "p_1", dest.string()).ok());
  const fs::path final_folder = root / "p_2";
  const fs::path projects = root.path();
  std::vector<fs::path> flushed;
  std::vector<fs::path> flushed_after_rename;
  ImportLimits limits;
  limits.on_flushed = [&](const fs::path& path) {
    ASSERT_TRUE(fs::exists(path)) << path;
    (fs::exists(final_folder) ? flushed_after_rename : flushed).push_back(path);
  };
  auto document = import_project(root_text, dest.string(), "p_2", limits);
  ASSERT_TRUE(document.ok()) << document.error();

  // Everything the project folder holds was flushed under the staging name,
  // before the folder got its final one: the files, then their folders.
  ASSERT_FALSE(flushed.empty());
  fs::path staging = flushed.back();
  EXPECT_NE(staging, final_folder);
  EXPECT_EQ(staging.parent_path(), projects);
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(final_folder))
    expected.push_back(fs::relative(entry.path(), final_folder).string());
  expected.push_back(".");
  std::vector<std::string> seen;
  for (const fs::path& path : flushed) seen.push_back(fs::relative(path, staging).lexically_normal().string());
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(seen), sorted(expected));
  auto position = [&](const std::string& name) { return std::find(seen.begin(), seen.end(), name) - seen.begin(); };
  EXPECT_LT(position("images/img_1.png"), position("images"));
  EXPECT_LT(position("images"), position("."));
  // Then the projects folder, which records the rename.
  EXPECT_EQ(flushed_after_rename, std::vector<fs::path>{projects});
}

TEST(Import, TakesOnlySafeImageAndDocumentNames) {
  TempDir dir;
  fs::path archive = dir / "a.kelpa";
  make_archive(archive, {
                            {"project.json", "{}"},
                            {"images/img_1.png", "1"},
                            {"images\\img_2.png", "2"},
                            {"docs/doc_1.pdf", "d"},
                            {"images/a b.png", "blank"},
                            {"images/img_3.PNG", "capitals"},
                            {"images/sub/img_4.png", "nested"},
                            {"docs/doc_2.txt", "text"},
                            {"../img_5.png", "outside"},
                            {"images/../../img_6.png", "outside"},
                            {"/images/img_7.png", "absolute"},
                            {"images/", ""},
                            {"notes.txt", "other"},
                        });
  fs::path root = dir / "root";
  auto document = import_project(root.string(), archive.string(), "p_new");
  ASSERT_TRUE(document.ok()) << document.error();
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"p_new/docs/doc_1.pdf", "p_new/images/img_1.png", "p_new/images/img_2.png"}));
  EXPECT_FALSE(fs::exists(dir / "img_5.png"));
  EXPECT_FALSE(fs::exists(dir / "img_6.png"));
}

TEST(Import, RefusesBadArchivesAndLeavesNoFolder) {
  TempDir dir;
  fs::path root = dir / "root";
  fs::create_directories(root);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;
  } cases[] = {
      {"no project", {{"images/img_1.png", "1"}}, "El archivo no contiene project.json"},
      {"nested project", {{"x/project.json", "{}"}}, "El archivo no contiene project.json"},
      {"damaged",
       {{"project.json", "{"}},
       "project.json dañado: parse error at line 1, column 2: syntax error while "
       "parsing object key - unexpected end of input; expected string literal"},
      {"not an object", {{"project.json", "[1]"}}, "project.json dañado: no contiene un objeto JSON"},
      {"newer",
       {{"project.json", R"({"schemaVersion": 2})"}},
       "Este proyecto se creó con una versión más nueva de Quorvel. Actualizá la app para importarlo."},
      {"too many entries",
       {{"project.json", "{}"}, {"a", ""}, {"b", ""}, {"c", ""}},
       "El archivo tiene demasiadas entradas (4); no parece un proyecto de Quorvel"},
      {"project too large", {{"project.json", R"({"name": "muy largo"})"}}, "project.json es demasiado grande"},
      {"file too large",
       {{"project.json", "{}"}, {"images/img_1.png", std::string(101, 'x')}},
       "«images/img_1.png» es demasiado grande (más de 0 MB)"},
      {"too large in total",
       {{"project.json", "{}"}, {"images/img_1.png", std::string(100, 'x')}, {"docs/doc_1.pdf", std::string(60, 'x')}},
       "El proyecto descomprimido ocupa más de 0 GB; no se importó"},
  };
  ImportLimits tiny{.entries = 3, .file_bytes = 100, .project_json_bytes = 20, .total_bytes = 150, .on_flushed = {}};
  for (const auto& c : cases) {
    fs::path archive = dir / "case.zip";
    make_archive(archive, c.entries);
    auto result = import_project(root.string(), archive.string(), "p_new", tiny);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_TRUE(fs::is_empty(root)) << c.name;
  }

  // A version number beyond the signed 64-bit range is newer too.
  make_archive(dir / "huge.kelpa", {{"project.json", R"({"schemaVersion": 18446744073709551615})"}});
  EXPECT_EQ(import_project(root.string(), (dir / "huge.kelpa").string(), "p_new").error(),
            "Este proyecto se creó con una versión más nueva de Quorvel. Actualizá la app para importarlo.");

  write_text(dir / "junk.kelpa", "this is not a zip file at all");
  EXPECT_EQ(import_project(root.string(), (dir / "junk.kelpa").string(), "p_new").error(),
            "El archivo no es un proyecto válido");
  EXPECT_EQ(import_project(root.string(), (dir / "missing.kelpa").string(), "p_new").error(),
            "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(Import, AnEntryThatCantBeOpenedStopsTheImport) {
  ASSERT_TRUE(zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1));
  TempDir dir;
  fs::path archive = dir / "locked.kelpa";
  make_archive(archive, {{"project.json", "{}"}, {"images/img_1.png", "1"}, {"notes.txt", "locked"}});
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), 0, &error);
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(zip_file_set_encryption(zip, 2, ZIP_EM_TRAD_PKWARE, "clave"), 0);
  ASSERT_EQ(zip_close(zip), 0);

  fs::path root = dir / "root";
  auto result = import_project(root.string(), archive.string(), "p_new");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No password provided");
  EXPECT_FALSE(fs::exists(root / "p_new"));
}

TEST(Import, LimitsAreInclusive) {
  TempDir dir;
  fs::path archive = dir / "a.zip";
  make_archive(archive, {{"project.json", R"({"schemaVersion": 1.5})"},
                         {"images/img_1.png", std::string(100, 'x')},
                         {"docs/doc_1.pdf", std::string(50, 'y')}});
  ImportLimits exact{.entries = 3, .file_bytes = 100, .project_json_bytes = 22, .total_bytes = 150, .on_flushed = {}};
  auto document = import_project((dir / "root").string(), archive.string(), "p_new", exact);
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ((*document)["schemaVersion"], 1.5);
}

}  // namespace
}  // namespace quorvel::storage
