#include "storage/projects_dir.hpp"

#include <gtest/gtest.h>

#include "testing/testing.hpp"

namespace quorvel::storage {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;
using testing::write_text;

class DefaultProjectsDir : public ::testing::Test {
 protected:
  TempDir home;
  EnvGuard home_env{"HOME", home.path().string()};
  EnvGuard config_env{"XDG_CONFIG_HOME", (home / "config").string()};
  EnvGuard data_env{"XDG_DATA_HOME", (home / "data").string()};
};

TEST_F(DefaultProjectsDir, CreatesTheFolderInDocuments) {
  auto dir = default_projects_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, (home / "Documents" / "Quorvel").string());
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST_F(DefaultProjectsDir, KeepsUsingTheOlderFolderWhileItIsTheOnlyOne) {
  write_text(home / "Documents" / "Tallyra" / "p_1" / "project.json", "{}");
  EXPECT_EQ(*default_projects_dir(), (home / "Documents" / "Tallyra").string());
  fs::create_directories(home / "Documents" / "Quorvel");
  EXPECT_EQ(*default_projects_dir(), (home / "Documents" / "Quorvel").string());
}

TEST_F(DefaultProjectsDir, FallsBackToTheDataFolder) {
  write_text(home / "Documents", "a file where the Documents folder should be");
  auto dir = default_projects_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, (home / "data" / "com.quorvel.desktop" / "Proyectos").string());

  fs::remove_all(home / "data" / "com.quorvel.desktop" / "Proyectos");
  write_text(home / "data" / "com.quorvel.desktop" / "Proyectos", "blocked too");
  EXPECT_EQ(default_projects_dir().error(), "No se pudo crear la carpeta de proyectos: Not a directory (os error 20)");
}

}  // namespace
}  // namespace quorvel::storage
