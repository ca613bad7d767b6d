#include "platform/save_dialog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/testing.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(WithExtension, AddsTheFormatsExtensionOnlyWhenTheNameLacksIt) {
  struct Case {
    std::string path;
    std::vector<std::string> extensions;
    std::string written;
  } cases[] = {
      {"/home/ana/proyecto", {"kelpa"}, "/home/ana/proyecto.kelpa"},
      {"/home/ana/proyecto.kelpa", {"kelpa"}, "/home/ana/proyecto.kelpa"},
      {"/home/ana/Proyecto.KELPA", {"kelpa"}, "/home/ana/Proyecto.KELPA"},
      {"/home/ana/informe.v2", {"csv"}, "/home/ana/informe.v2.csv"},
      {"/home/ana/.csv", {"csv"}, "/home/ana/.csv.csv"},  // a hidden name, not an extension
      {"/home/ana/datos.tif", {"tif", "tiff"}, "/home/ana/datos.tif"},
      {"/home/ana/datos.tiff", {"tif", "tiff"}, "/home/ana/datos.tiff"},
      {"/home/ana/datos", {"tif", "tiff"}, "/home/ana/datos.tif"},
      {"/home/ana/v1.0/figura", {"png"}, "/home/ana/v1.0/figura.png"},  // a dot in a folder name does not count
      {"/home/ana/cualquiera", {"*"}, "/home/ana/cualquiera"},
      {"/home/ana/cualquiera", {}, "/home/ana/cualquiera"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_extension(c.path, c.extensions), c.written) << c.path;
}

// Points HOME and the XDG config folder at `home` for the life of the object.
class HomeAt {
 public:
  explicit HomeAt(const fs::path& home) : home_(save("HOME")), config_(save("XDG_CONFIG_HOME")) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  }
  ~HomeAt() {
    restore("HOME", home_);
    restore("XDG_CONFIG_HOME", config_);
  }

 private:
  static std::optional<std::string> save(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> home_;
  std::optional<std::string> config_;
};

TEST(SaveDialogFolder, TheLastFolderElseDocumentsElseHome) {
  testing::TempDir dir;
  const fs::path home = dir / "casa";
  const fs::path last = dir / "informes de marzo";
  fs::create_directories(home);
  fs::create_directories(last);
  HomeAt at(home);

  // No Documents folder yet: the home folder, never the working folder.
  EXPECT_EQ(save_dialog_folder("Informe.csv"), home);
  fs::create_directories(home / "Documents");
  struct Case {
    std::string default_path;
    fs::path folder;
  } cases[] = {
      {(last / "Informe.csv").string(), last},
      {"Informe.csv", home / "Documents"},
      {(dir / "borrada" / "Informe.csv").string(), home / "Documents"},  // the last folder is gone
      {"", home / "Documents"},
      {"relativa/Informe.csv", home / "Documents"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_dialog_folder(c.default_path), c.folder) << c.default_path;

  // The documents folder the user named in user-dirs.dirs.
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Documentos");
  testing::write_text(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n");
  EXPECT_EQ(save_dialog_folder("Informe.csv"), home / "Documentos");
}

}  // namespace
}  // namespace quorvel::platform
