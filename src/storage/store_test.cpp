#include "storage/store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "storage/pretty_json.hpp"
#include "storage/text.hpp"
#include "testing/testing.hpp"

namespace quorvel::storage {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
using namespace std::chrono_literals;

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Makes every write beyond `bytes` fail with EFBIG while it lives, the way a
// full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(ValidId, AcceptsOnlyShortAsciiIdentifiers) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"p_0123456789abcdef", true},
      {std::string(64, 'a'), true},
      {"A-z_09", true},
      {"", false},
      {std::string(65, 'a'), false},
      {"a.b", false},
      {"a b", false},
      {"a/b", false},
      {"proyecto\xC3\xA1", false},
      {"..", false},
  };
  for (const auto& c : cases) {
    Status status = valid_id(c.id);
    EXPECT_EQ(status.ok(), c.ok) << c.id;
    if (!c.ok) {
      EXPECT_EQ(status.error(), "Identificador inválido: " + c.id);
    }
  }
}

TEST(Header, DecodesPercentEncodedFormValues) {
  struct Case {
    std::string raw;
    std::string decoded;
  } cases[] = {
      {"%2B", "+"},
      {"a+b", "a b"},
      {"%26", "&"},
      {"a&b=c", "a"},
      {"k=v", "k=v"},
      {"%zz%", "%zz%"},
      {"%C3%A1rbol", "\xC3\xA1rbol"},
      {"%FF", "\xEF\xBF\xBD"},
      {"tab\there", "tab\there"},
      {"%2Fhome%2Fana%2FProyectos", "/home/ana/Proyectos"},
  };
  for (const auto& c : cases) {
    auto value = header(Call::bytes("write_image", {}, {{"x-root", c.raw}}), "x-root");
    ASSERT_TRUE(value.ok()) << c.raw;
    EXPECT_EQ(*value, c.decoded) << c.raw;
  }
}

TEST(Header, RefusesMissingAndNonVisibleValues) {
  auto missing = header(Call::bytes("write_image", {}, {}), "x-root");
  EXPECT_EQ(missing.error(), "Falta el encabezado x-root");
  for (std::string raw : {std::string("caf\xC3\xA9"), std::string("a\nb"), std::string("\x7f")}) {
    auto value = header(Call::bytes("write_image", {}, {{"x-root", raw}}), "x-root");
    EXPECT_EQ(value.error(), "failed to convert header to a str");
  }
  EXPECT_EQ(raw_body(Call::json("write_image", Json::object())).error(), "Se esperaba un cuerpo binario");
}

TEST(Utf8Lossy, ReplacesEachBrokenSequence) {
  EXPECT_EQ(utf8_lossy("plain"), "plain");
  EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");                              // cut short
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(PrettyJson, WritesTheStoredFormByteForByte) {
  Json value = Json::parse(R"({
    "name": "Línea \"A\"\\B",
    "id": "p_1",
    "Z": [1, -2, 18446744073709551615, 0.1, 1.5e-7, 1e21, 2.5],
    "empty": {"a": {}, "b": []},
    "ctl": "\b\f\n\r\t\u0001\u001f\u007f",
    "é": true, "a": null, "b": false
  })");
  EXPECT_EQ(to_pretty_json(value),
            "{\n"
            "  \"Z\": [\n"
            "    1,\n"
            "    -2,\n"
            "    18446744073709551615,\n"
            "    0.1,\n"
            "    1.5e-07,\n"
            "    1e+21,\n"
            "    2.5\n"
            "  ],\n"
            "  \"a\": null,\n"
            "  \"b\": false,\n"
            "  \"ctl\": \"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\",\n"
            "  \"empty\": {\n"
            "    \"a\": {},\n"
            "    \"b\": []\n"
            "  },\n"
            "  \"id\": \"p_1\",\n"
            "  \"name\": \"Línea \\\"A\\\"\\\\B\",\n"
            "  \"é\": true\n"
            "}");
  EXPECT_EQ(to_pretty_json(Json::object()), "{}");
  EXPECT_EQ(to_pretty_json(Json(2.0)), "2.0");
  // Every number reads back as the same value.
  for (double d : {0.1, 1.0 / 3.0, 123456.789e-300, -5e-324}) EXPECT_EQ(Json::parse(to_pretty_json(Json(d))), Json(d));
}

TEST(Err, NamesTheSystemErrorAndItsNumber) {
  EXPECT_EQ(err_errno(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(err(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST(WriteAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::path target = dir / "a" / "b" / "file.txt";
  ASSERT_TRUE(write_atomic(target, std::string("one")).ok());
  ASSERT_TRUE(write_atomic(target, std::string("two")).ok());
  EXPECT_EQ(read_text(target), "two");
  EXPECT_EQ(folder_names(target.parent_path()), std::vector<std::string>{"file.txt"});
}

TEST(WriteAtomic, TemporaryNameCarriesTheProcessAndASequence) {
  fs::path first = temporary_path_for("/x/project.json");
  fs::path second = temporary_path_for("/x/project.json");
  std::string prefix = ".project.json." + std::to_string(getpid()) + ".";
  EXPECT_EQ(first.parent_path(), "/x");
  EXPECT_EQ(first.filename().string().rfind(prefix, 0), 0U);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.extension(), ".tmp");
}

TEST(WriteAtomic, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  // A file where a folder must be.
  write_text(dir / "blocker", "x");
  Status blocked = write_atomic(dir / "blocker" / "file.txt", std::string("data"));
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");

  // The rename can't replace a folder.
  fs::create_directory(dir / "folder");
  Status onto_folder = write_atomic(dir / "folder", std::string("data"));
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");

  // A full disk in the middle of the write.
  write_text(dir / "old.txt", "old content");
  {
    FileSizeLimit limit(4);
    Status full = write_atomic(dir / "old.txt", std::string(64, 'n'));
    EXPECT_EQ(full.error(), "File too large (os error 27)");
  }
  EXPECT_EQ(read_text(dir / "old.txt"), "old content");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"blocker", "folder", "old.txt"}));
}

class BackupClock : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = dir / "p_1";
    fs::create_directories(folder);
    write_text(folder / "project.json", R"({"v": "new"})");
    write_text(folder / "project.json.bak", R"({"v": "old"})");
  }
  TempDir dir;
  fs::path folder;
  fs::file_time_type now = fs::file_time_type::clock::now();
};

TEST_F(BackupClock, RefreshesOnlyWhenTheBackupIsOlderThanTenMinutes) {
  struct Case {
    std::chrono::nanoseconds age;
    bool refreshed;
  } cases[] = {
      {0s, false}, {599s, false}, {600s, false}, {600s + 1ms, true}, {601s, true}, {-10s, true},
  };
  for (const auto& c : cases) {
    write_text(folder / "project.json.bak", R"({"v": "old"})");
    fs::last_write_time(folder / "project.json.bak", now - c.age);
    refresh_backup(folder, now);
    EXPECT_EQ(read_text(folder / "project.json.bak"), c.refreshed ? R"({"v": "new"})" : R"({"v": "old"})")
        << "age " << std::chrono::duration<double>(c.age).count() << " s";
  }
}

TEST_F(BackupClock, CreatesAMissingBackupButNeverFromADamagedDocument) {
  fs::remove(folder / "project.json.bak");
  refresh_backup(folder, now);
  EXPECT_EQ(read_text(folder / "project.json.bak"), R"({"v": "new"})");

  write_text(folder / "project.json", R"({"v": )");
  fs::last_write_time(folder / "project.json.bak", now - 3600s);
  refresh_backup(folder, now);
  EXPECT_EQ(read_text(folder / "project.json.bak"), R"({"v": "new"})");

  fs::remove(folder / "project.json");
  refresh_backup(folder, now);
  EXPECT_EQ(read_text(folder / "project.json.bak"), R"({"v": "new"})");
}

TEST(LoadProjectFile, FallsBackToTheBackup) {
  struct Case {
    const char* name;
    std::optional<std::string> current;
    std::optional<std::string> backup;
    std::optional<Json> expected;
    std::string error;
  } cases[] = {
      {"good", R"({"a":1})", R"({"a":2})", Json{{"a", 1}}, ""},
      {"null is an empty object", "null", std::nullopt, Json::object(), ""},
      {"damaged", R"({"a":)", R"({"a":2})", Json{{"a", 2}, {"_recovered", true}}, ""},
      {"missing", std::nullopt, R"({"a":2})", Json{{"a", 2}, {"_recovered", true}}, ""},
      {"array", "[1]", R"({"a":2})", Json{{"a", 2}, {"_recovered", true}}, ""},
      {"both damaged", "", "nope", std::nullopt,
       "project.json dañado (parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal) y sin copia de respaldo"},
      {"neither", std::nullopt, std::nullopt, std::nullopt,
       "project.json dañado (No such file or directory (os error 2)) y sin copia de respaldo"},
      {"backup not an object", std::nullopt, "\"text\"", std::nullopt,
       "project.json dañado (No such file or directory (os error 2)) y sin copia de respaldo"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.current) write_text(dir / "project.json", *c.current);
    if (c.backup) write_text(dir / "project.json.bak", *c.backup);
    auto loaded = load_project_file(dir.path());
    if (c.expected) {
      ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
      EXPECT_EQ(*loaded, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(loaded.ok()) << c.name;
      EXPECT_EQ(loaded.error(), c.error) << c.name;
    }
  }
}

TEST(Paths, CheckTheDocumentOrImageIdFirst) {
  EXPECT_EQ(doc_path("/r", "p_1", "doc_1")->string(), "/r/p_1/docs/doc_1.pdf");
  EXPECT_EQ(image_path("/r", "p_1", "img_1")->string(), "/r/p_1/images/img_1.png");
  EXPECT_EQ(doc_path("/r", "bad project", "bad.doc").error(), "Identificador inválido: bad.doc");
  EXPECT_EQ(image_path("/r", "bad/project", "img.1").error(), "Identificador inválido: img.1");
  EXPECT_EQ(image_path("/r", "bad/project", "img_1").error(), "Identificador inválido: bad/project");
}

}  // namespace
}  // namespace quorvel::storage
