/*
 * Runs the migration against a throwaway home folder and checks what lands on disk. The fixture
 * points HOME and the XDG variables into a temporary directory; tests write older folders there,
 * run migrate_data_dirs and compare the result with the source. data_dir_pairs is also tested
 * alone, with made-up executable paths. The last test works without the fixture and takes
 * default_projects_folder through its outcomes on one documents folder, so the order of its steps
 * matters.
 */
#include "legacy/migration.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "legacy/default_folder.hpp"
#include "testing/testing.hpp"

namespace quorvel::legacy {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr const char* ID = "com.quorvel.desktop";

class Migration : public ::testing::Test {
 protected:
  fs::path data() const { return home / ".local" / "share"; }
  fs::path cache() const { return home / "cache"; }

  // Declared before the guards, which read its path while being built, and so destroyed only after
  // they are gone.
  TempDir home;
  EnvGuard home_env{"HOME", home.path().string()};
  EnvGuard data_env{"XDG_DATA_HOME", std::nullopt};  // the default under HOME
  EnvGuard cache_env{"XDG_CACHE_HOME", (home / "cache").string()};
};

TEST_F(Migration, PairsMapTheOlderFoldersToXdgFolders) {
  // The cache pair comes first, then data; the stem quorvel adds the third because it differs from
  // tallyra.
  auto pairs = data_dir_pairs(ID, fs::path("/opt/quorvel/bin/quorvel"));
  ASSERT_EQ(pairs.size(), 3U);
  EXPECT_EQ(pairs[0].old_dir, cache() / "com.tallyra.app");
  EXPECT_EQ(pairs[0].new_dir, cache() / ID);
  EXPECT_EQ(pairs[1].old_dir, data() / "com.tallyra.app");
  EXPECT_EQ(pairs[1].new_dir, data() / ID);
  EXPECT_EQ(pairs[2].old_dir, cache() / "tallyra");
  EXPECT_EQ(pairs[2].new_dir, cache() / "quorvel");

  // Only two pairs: with the stem tallyra, the third would map a folder onto itself.
  EXPECT_EQ(data_dir_pairs(ID, fs::path("/usr/bin/tallyra")).size(), 2U);
  EXPECT_EQ(data_dir_pairs(ID, fs::path("/Applications/Q.app/Contents/MacOS/quorvel")).size(), 2U);
  // 0xFF can't start a UTF-8 sequence, so valid_utf8 rejects the stem.
  EXPECT_EQ(data_dir_pairs(ID, fs::path("/bin/q\xFF")).size(), 2U);
  EXPECT_EQ(data_dir_pairs(ID, std::nullopt).size(), 2U);
}

TEST_F(Migration, CopiesOnceAndLeavesTheOldFoldersAlone) {
  write_text(data() / "com.tallyra.app" / "settings.json", "{\"a\":1}");
  write_text(data() / "com.tallyra.app" / "storage" / "nested" / "db.sqlite", "db");
  fs::permissions(data() / "com.tallyra.app" / "settings.json", fs::perms::owner_read | fs::perms::owner_write);
  write_text(cache() / "com.tallyra.app" / "cache.bin", "cache");
  // By its own status neither a regular file nor a folder, so copy_dir passes over it.
  fs::create_symlink("/etc/passwd", data() / "com.tallyra.app" / "link");

  migrate_data_dirs(ID);
  EXPECT_EQ(read_text(data() / ID / "settings.json"), "{\"a\":1}");
  EXPECT_EQ(fs::status(data() / ID / "settings.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_text(data() / ID / "storage" / "nested" / "db.sqlite"), "db");
  EXPECT_EQ(read_text(cache() / ID / "cache.bin"), "cache");
  // symlink_status looks at the link itself, so a copied link would be noticed whatever its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / ID / "link")));
  EXPECT_EQ(read_text(data() / "com.tallyra.app" / "settings.json"), "{\"a\":1}");

  // A second start changes nothing, even after the new data changed.
  write_text(data() / ID / "settings.json", "{\"a\":2}");
  migrate_data_dirs(ID);
  EXPECT_EQ(read_text(data() / ID / "settings.json"), "{\"a\":2}");
}

TEST_F(Migration, NeverCopiesOverAnExistingFolder) {
  write_text(data() / "com.tallyra.app" / "settings.json", "old");
  // Even an empty target counts as existing, and migrate_pair returns before copying.
  fs::create_directories(data() / ID);
  migrate_data_dirs(ID);
  EXPECT_TRUE(fs::is_empty(data() / ID));
}

TEST_F(Migration, ALeftoverTemporaryFolderIsReplaced) {
  write_text(cache() / "com.tallyra.app" / "a.bin", "a");
  write_text(cache() / ("." + std::string(ID) + ".migrando") / "half.bin", "half");
  migrate_data_dirs(ID);
  EXPECT_EQ(read_text(cache() / ID / "a.bin"), "a");
  // half.bin would show up here if the copy went into the leftover instead of starting from an
  // empty folder.
  EXPECT_FALSE(fs::exists(cache() / ID / "half.bin"));
  EXPECT_FALSE(fs::exists(cache() / ("." + std::string(ID) + ".migrando")));
}

TEST_F(Migration, NothingOldIsASafeNoOp) {
  migrate_data_dirs(ID);
  // A pair without an old folder returns before copy_dir, which is what would create the parents.
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_FALSE(fs::exists(cache()));
  // The older generation itself migrates nothing.
  write_text(data() / "com.tallyra.app" / "x", "x");
  migrate_data_dirs("com.tallyra.app");
  EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
}

TEST_F(Migration, AFailedCopyIsReportedAndCleanedUp) {
  write_text(data() / "com.tallyra.app" / "big.bin", std::string(4096, 'x'));
  ::testing::internal::CaptureStderr();
  {
    // A full disk during the copy.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1024;  // room for the printed line, not for the file
    // Only the soft limit drops, so the old value can be set again; ignoring SIGXFSZ turns the
    // oversized write into an error instead of ending the process.
    setrlimit(RLIMIT_FSIZE, &small);
    migrate_data_dirs(ID);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
  }
  std::string printed = ::testing::internal::GetCapturedStderr();
  // The system's text of the short copy (the library reports it as EIO or EFBIG).
  std::string expected =
      "No se pudo migrar " + (data() / "com.tallyra.app").string() + " → " + (data() / ID).string() + ": ";
  EXPECT_EQ(printed.rfind(expected, 0), 0U) << printed;
  EXPECT_NE(printed.find(" (os error "), std::string::npos) << printed;
  // One line only: the cache pairs have no old folder and stay silent.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_FALSE(fs::exists(data() / ID));
  EXPECT_FALSE(fs::exists(data() / ("." + std::string(ID) + ".migrando")));
  EXPECT_EQ(fs::file_size(data() / "com.tallyra.app" / "big.bin"), 4096U);
}

TEST(DefaultProjectsFolder, PrefersTheCurrentFolderUnlessOnlyTheOlderOneHoldsSomething) {
  TempDir documents;
  EXPECT_EQ(default_projects_folder(documents.path()), documents / "Quorvel");
  fs::create_directories(documents / "Tallyra");
  EXPECT_EQ(default_projects_folder(documents.path()), documents / "Quorvel");  // empty older folder
  // directory_iterator leaves out only the dot and dot-dot entries, so a hidden file makes the
  // older folder count.
  write_text(documents / "Tallyra" / ".hidden", "x");
  EXPECT_EQ(default_projects_folder(documents.path()), documents / "Tallyra");
  fs::create_directories(documents / "Quorvel");
  EXPECT_EQ(default_projects_folder(documents.path()), documents / "Quorvel");
}

}  // namespace
}  // namespace quorvel::legacy
