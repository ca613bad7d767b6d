// The fast reader of project documents against the general one: for every
// document of the table the commands' answers are the same bytes, and the
// fast reader either writes exactly the general reader's dump or steps aside.
#include "storage/compact_json.hpp"

#include <gtest/gtest.h>

#include "storage/projects.hpp"
#include "testing/testing.hpp"

namespace quorvel::storage {
namespace {

using testing::TempDir;
using testing::write_text;

enum class Path { fast, general };

struct Document {
  const char* what;
  std::string text;
  Path path;
};

std::string nested(std::size_t levels) {
  return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

std::vector<Document> documents() {
  return {
      {"plain", R"({"name": "Conteo", "schemaVersion": 1})", Path::fast},
      {"empty object", "{}", Path::fast},
      {"stored id replaced", R"({"id": "otro", "name": "A"})", Path::fast},
      {"keys sorted by their bytes",
       R"({"zeta": 1, "Zeta": 2, "ñandú": 3, "a": {"é": 1, "e": 2, "E": 3, "": 4}, "_x": false})", Path::fast},
      {"the readers' own marks are not taken from the document",
       R"({"_broken": "Conteo", "_recovered": true, "a": {"_broken": 1}})", Path::fast},
      {"repeated keys keep the last",
       R"({"a": 1, "b": {"c": 1, "c": [2], "c": {"d": 3}}, "a": "dos", "id": "x", "id": 7})", Path::fast},
      {"empty containers and literals", R"({"a": [], "b": {}, "c": [[], {}, null, true, false], "d": [1, "x", 2.5]})",
       Path::fast},
      {"unicode escapes",
       R"({"s": "\u00e9\u00f1 \ud83d\ude00 \u0041\u0000\u001f\u007f \/ \"q\" \\ \b\f\n\r\t", "\u00e9": "clave"})",
       Path::fast},
      {"raw non-ASCII text", "{\"nombre\": \"Célula ñandú 🦠\", \"\xe2\x80\xa8\": \"sep\"}", Path::fast},
      {"integers at the edges of 64 bits",
       R"({"a": 9223372036854775807, "b": 9223372036854775808, "c": 18446744073709551615, "d": -9223372036854775808, "e": 0, "f": -1})",
       Path::fast},
      {"doubles", R"({"a": 0.1, "b": 1.0, "c": 1e2, "d": 1E+2, "e": 0.30000000000000004, "f": 1e21, "g": 1e-7,
                     "h": 1.7976931348623157e308, "i": 5e-324, "j": 2.2250738585072014e-308, "k": -123.456e-3,
                     "l": 100.0, "m": 123456789012.5, "n": 1e-400, "o": 0.8, "p": 3.141592653589793})",
       Path::fast},
      {"integer beyond 64 bits", R"({"a": 18446744073709551616})", Path::general},
      {"negative integer beyond 64 bits", R"({"a": -9223372036854775809})", Path::general},
      {"negative zero integer", R"({"a": -0, "b": [-0]})", Path::fast},
      {"negative zero double", R"({"a": [-0.0]})", Path::general},
      {"deepest accepted nesting", nested(512), Path::fast},
      {"nested one level too deep", nested(513), Path::general},
      {"null document", "null", Path::general},
      {"array document", "[1, 2]", Path::general},
      {"text document", R"("proyecto")", Path::general},
      {"byte-order mark", "\xef\xbb\xbf{\"a\": 1}", Path::general},
      {"truncated", R"({"name": "Con)", Path::general},
      {"trailing comma", R"({"a": 1,})", Path::general},
      {"trailing text", R"({"a": 1} x)", Path::general},
      {"empty file", "", Path::general},
      {"invalid UTF-8", "{\"a\": \"\xc3\x28\"}", Path::general},
      {"lone high surrogate", R"({"a": "\ud800"})", Path::general},
      {"lone low surrogate", R"({"a": "\udc00"})", Path::general},
      {"number overflow", R"({"a": 1e400})", Path::general},
      {"NaN literal", R"({"a": NaN})", Path::general},
      {"comment", "{\"a\": 1 /* no */}", Path::general},
      {"raw control character in a string", "{\"a\": \"x\ty\"}", Path::general},
  };
}

// What the command answered before: the general reader's value, dumped, or its failure.
std::string general_answer(const std::string& root, const std::string& id) {
  auto project = read_project(root, id);
  return project ? compact_dump(*project) : "falla: " + project.error();
}

std::string fast_answer(const std::string& root, const std::string& id) {
  auto text = read_project_text(root, id);
  return text ? text->text : "falla: " + text.error();
}

TEST(CompactProject, ReadsEveryDocumentAsTheGeneralReaderDoes) {
  TempDir root;
  CompactProjectReader reader;
  int n = 0;
  for (const Document& doc : documents()) {
    SCOPED_TRACE(doc.what);
    std::string id = "p_" + std::to_string(n++);
    write_text(root / id / "project.json", doc.text);
    const std::string r = root.path().string();
    EXPECT_EQ(fast_answer(r, id), general_answer(r, id));
    std::string out = "[";
    bool fast = reader.append_text(doc.text, id, out);
    EXPECT_EQ(fast, doc.path == Path::fast);
    if (fast) {
      EXPECT_EQ(out, "[" + general_answer(r, id));
    } else {
      EXPECT_EQ(out, "[") << "a document left to the general reader leaves the text as it was";
    }
  }
}

TEST(CompactProject, FallsBackToTheBackupAndReportsDamageAsBefore) {
  TempDir root;
  const std::string r = root.path().string();
  write_text(root / "p_bak" / "project.json", R"({"name": )");
  write_text(root / "p_bak" / "project.json.bak", R"({"name": "Respaldo", "n": 2.5})");
  write_text(root / "p_bad" / "project.json", R"({"name": )");
  for (const char* id : {"p_bak", "p_bad", "p_missing", "a b", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(fast_answer(r, id), general_answer(r, id));
  }
  EXPECT_NE(fast_answer(r, "p_bak").find("\"_recovered\":true"), std::string::npos);
  EXPECT_EQ(fast_answer(r, "p_bad").rfind("falla: No se pudo abrir el proyecto: project.json dañado (", 0), 0U);
}

// A document that carries the list's "_broken" mark is listed as the sound
// project it is, and one that says "_recovered" is not taken for a backup.
TEST(CompactProject, StoredMarksNeitherBreakNorRecoverAProject) {
  TempDir root;
  const std::string r = root.path().string();
  write_text(root / "p_1" / "project.json", "{");
  write_text(root / "p_1" / "project.json.bak", R"({"name": "B", "_broken": "x"})");
  write_text(root / "p_2" / "project.json", R"({"name": "C", "_recovered": true, "_broken": null})");
  auto list = list_projects(r);
  ASSERT_TRUE(list.ok());
  auto fast = list_projects_text(r);
  ASSERT_TRUE(fast.ok());
  EXPECT_EQ(fast->text, compact_dump(*list));
  ASSERT_EQ(list->size(), 2U);
  for (const Json& entry : *list) {
    SCOPED_TRACE(entry.dump());
    EXPECT_FALSE(entry.contains("_broken"));
    EXPECT_EQ(entry.contains("_recovered"), entry["id"] == "p_1");
    EXPECT_TRUE(read_project(r, entry["id"]).ok());
  }
  EXPECT_EQ(fast_answer(r, "p_2"), R"({"id":"p_2","name":"C"})");
}

TEST(CompactProject, ListsTheProjectsFolderAsTheGeneralReaderDoes) {
  TempDir root;
  const std::string r = root.path().string();
  int n = 0;
  for (const Document& doc : documents()) write_text(root / ("p_" + std::to_string(n++)) / "project.json", doc.text);
  // A sound and a damaged project in folders whose names are no ids, one
  // recovered from its backup, a folder without project files and a file.
  write_text(root / "con espacio" / "project.json", R"({"name": "A"})");
  write_text(root / "dañado ñ" / "project.json", "{");
  write_text(root / "p_bak" / "project.json", "[");
  write_text(root / "p_bak" / "project.json.bak", R"({"name": "B"})");
  write_text(root / "otra" / "notas.txt", "x");
  write_text(root / "suelto.json", "{}");
  auto general = list_projects(r);
  ASSERT_TRUE(general.ok()) << general.error();
  auto fast = list_projects_text(r);
  ASSERT_TRUE(fast.ok()) << fast.error();
  EXPECT_EQ(fast->text, compact_dump(*general));
  EXPECT_EQ(general->size(), documents().size() + 2);

  // A missing projects folder is created and lists as empty.
  auto created = list_projects_text((root / "nueva" / "carpeta").string());
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->text, "[]");
  EXPECT_TRUE(fs::is_directory(root / "nueva" / "carpeta"));
}

}  // namespace
}  // namespace quorvel::storage
