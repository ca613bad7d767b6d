#include "media/local_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "media/request.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

using testing::TempDir;
using testing::write_text;

TEST(ReadLocalFile, AcceptsOnlyImportableExtensions) {
  TempDir dir;
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {"foto.JPG", true},   {"scan.tiff", true}, {"paper.pdf", true}, {"x.NEF", true},     {"a.b.webp", true},
      {"sin_punto", false}, {".png", false},     {"foto.jp2", false}, {"nota.txt", false}, {"png", false},
  };
  for (const auto& c : cases) {
    write_text(dir / c.name, "bytes of " + c.name);
    auto bytes = read_local_file((dir / c.name).string());
    if (c.accepted) {
      ASSERT_TRUE(bytes.ok()) << c.name << ": " << bytes.error();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "bytes of " + c.name);
    } else {
      EXPECT_EQ(bytes.error(), "Tipo de archivo no admitido") << c.name;
    }
  }
  // Refused before any access: the file does not even exist.
  EXPECT_EQ(read_local_file((dir / "nada.exe").string()).error(), "Tipo de archivo no admitido");
}

TEST(ReadLocalFile, APickedFileThatIsGoneIsSaidToBeGone) {
  TempDir dir;
  write_text(dir / "no soy carpeta", "x");
  for (const auto& gone : {dir / "borrada.png", dir / "carpeta movida" / "foto.tif", dir / "no soy carpeta" / "a.pdf"}) {
    EXPECT_EQ(read_local_file(gone.string()).error(), MISSING_FILE_TEXT) << gone;
    EXPECT_EQ(check_local_file(gone.string()).error(), MISSING_FILE_TEXT) << gone;
  }
  // A folder with an image's name is still refused in the system's words.
  std::filesystem::create_directory(dir / "carpeta.png");
  EXPECT_NE(read_local_file((dir / "carpeta.png").string()).error(), MISSING_FILE_TEXT);
}

TEST(MediaRequest, OptionalHeadersNeverFail) {
  Call call = Call::bytes("decode_raw", {1, 2}, {{"x-name", "Foto%20%2B%20m%C3%A1s.CR2"}, {"x-bad", "caf\xC3\xA9"}});
  EXPECT_EQ(header(call, "x-name"), std::optional<std::string>("Foto + más.CR2"));
  EXPECT_EQ(header(call, "x-bad"), std::nullopt);
  EXPECT_EQ(header(call, "x-missing"), std::nullopt);
  EXPECT_EQ(*body(call).value(), (Bytes{1, 2}));
  EXPECT_EQ(body(Call::json("decode_raw", Json::object())).error(), "Se esperaba un cuerpo binario");
}

}  // namespace
}  // namespace quorvel::media
