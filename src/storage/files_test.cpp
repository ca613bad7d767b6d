#include "storage/files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "testing/testing.hpp"

namespace quorvel::storage {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Percent-encodes every byte but letters, digits and - _ . ! ~ * ' ( ), as
// the page does for header values.
std::string encode(const std::string& text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

Call image_call(const fs::path& root, const std::string& project, const std::string& image, const std::string& body) {
  return Call::bytes("write_image", bytes_of(body),
                     {{"x-root", encode(root.string())}, {"x-project", encode(project)}, {"x-image", encode(image)}});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Images, WriteReadCopyAndDelete) {
  TempDir dir;
  fs::path root = dir / "Mis proyectos + 100% & más";  // travels percent-encoded
  ASSERT_TRUE(write_image(image_call(root, "p_1", "img_1", "not even a png")).ok());
  EXPECT_EQ(read_text(root / "p_1" / "images" / "img_1.png"), "not even a png");
  EXPECT_EQ(*read_image(root.string(), "p_1", "img_1"), bytes_of("not even a png"));

  ASSERT_TRUE(copy_image(root.string(), "p_1", "img_1", "p_2", "img_2").ok());
  EXPECT_EQ(read_text(root / "p_2" / "images" / "img_2.png"), "not even a png");
  ASSERT_TRUE(write_image(image_call(root, "p_1", "img_1", "second")).ok());
  ASSERT_TRUE(copy_image(root.string(), "p_1", "img_1", "p_2", "img_2").ok());
  EXPECT_EQ(read_text(root / "p_2" / "images" / "img_2.png"), "second");

  ASSERT_TRUE(delete_image(root.string(), "p_1", "img_1").ok());
  EXPECT_FALSE(fs::exists(root / "p_1" / "images" / "img_1.png"));
  EXPECT_TRUE(delete_image(root.string(), "p_1", "img_1").ok());  // already gone
  EXPECT_EQ(names_in(root / "p_1" / "images"), std::vector<std::string>{});
}

TEST(Images, Failures) {
  TempDir root;
  const std::string r = root.path().string();
  EXPECT_EQ(read_image(r, "p_1", "img_1").error(), "No se encontró la imagen: No such file or directory (os error 2)");
  EXPECT_EQ(read_image(r, "bad.project", "img.1").error(), "Identificador inválido: img.1");
  EXPECT_EQ(copy_image(r, "p_1", "img_1", "p_2", "a/b").error(), "Identificador inválido: a/b");
  EXPECT_EQ(copy_image(r, "p_1", "img_1", "p_2", "img_2").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(write_image(Call::json("write_image", Json::object())).error(), "Falta el encabezado x-root");
  Call no_image = image_call(root.path(), "p_1", "img_1", "x");
  no_image.headers.erase("x-image");
  EXPECT_EQ(write_image(no_image).error(), "Falta el encabezado x-image");
  Call json_body = image_call(root.path(), "p_1", "img_1", "x");
  json_body.args = Json::object();
  EXPECT_EQ(write_image(json_body).error(), "Se esperaba un cuerpo binario");

  // Only absence counts as already deleted: a file where the images folder
  // should be is reported.
  write_text(root / "p_3" / "images", "not a folder");
  EXPECT_EQ(delete_image(r, "p_3", "img_1").error(), "Not a directory (os error 20)");
}

Call doc_call(const fs::path& root, const std::string& body) {
  return Call::bytes("write_doc", bytes_of(body),
                     {{"x-root", encode(root.string())}, {"x-project", "p_1"}, {"x-doc", "doc_1"}});
}

TEST(Documents, WriteReadAndDelete) {
  TempDir root;
  const std::string r = root.path().string();
  ASSERT_TRUE(write_doc(doc_call(root.path(), "%PDF-1.7 body")).ok());
  EXPECT_EQ(*read_doc(r, "p_1", "doc_1"), bytes_of("%PDF-1.7 body"));
  ASSERT_TRUE(write_doc(doc_call(root.path(), "%PDF")).ok());
  EXPECT_EQ(*read_doc(r, "p_1", "doc_1"), bytes_of("%PDF"));
  ASSERT_TRUE(delete_doc(r, "p_1", "doc_1").ok());
  EXPECT_TRUE(delete_doc(r, "p_1", "doc_1").ok());
  EXPECT_EQ(read_doc(r, "p_1", "doc_1").error(), "No se encontró el documento: No such file or directory (os error 2)");
}

TEST(Documents, Failures) {
  TempDir root;
  const std::string r = root.path().string();
  EXPECT_EQ(write_doc(doc_call(root.path(), "%PD")).error(), "El archivo no es un PDF");
  EXPECT_EQ(write_doc(doc_call(root.path(), "<html>")).error(), "El archivo no es un PDF");
  EXPECT_FALSE(fs::exists(root / "p_1"));
  EXPECT_EQ(read_doc(r, "p 1", "doc_1").error(), "Identificador inválido: p 1");
  write_text(root / "p_2" / "docs", "not a folder");
  EXPECT_EQ(delete_doc(r, "p_2", "doc_1").error(), "Not a directory (os error 20)");
}

Call file_call(const fs::path& path, const std::string& body) {
  return Call::bytes("write_file", bytes_of(body), {{"x-path", encode(path.string())}});
}

TEST(WriteFile, WritesAndReplacesThroughATemporaryFile) {
  TempDir dir;
  fs::path target = dir / "Informe: día 1.csv";
  ASSERT_TRUE(write_file(file_call(target, "a;b\r\n")).ok());
  ASSERT_TRUE(write_file(file_call(target, "c")).ok());
  EXPECT_EQ(read_text(target), "c");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Informe: día 1.csv"});
}

TEST(WriteFile, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  EXPECT_EQ(write_file(file_call(dir / "missing" / "x.csv", "x")).error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  write_text(dir / "x.csv", "old");
  {
    // A full disk halfway through the new content.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 2;
    setrlimit(RLIMIT_FSIZE, &small);
    Status status = write_file(file_call(dir / "x.csv", "new content"));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status.error(), "File too large (os error 27)");
  }
  EXPECT_EQ(read_text(dir / "x.csv"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x.csv"});

  Call missing = file_call(dir / "y", "x");
  missing.headers.clear();
  EXPECT_EQ(write_file(missing).error(), "Falta el encabezado x-path");
  Call raw_utf8 = file_call(dir / "y", "x");
  raw_utf8.headers["x-path"] = (dir / "ñ").string();
  EXPECT_EQ(write_file(raw_utf8).error(), "failed to convert header to a str");
}

}  // namespace
}  // namespace quorvel::storage
