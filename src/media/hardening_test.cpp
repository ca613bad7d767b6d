// Reading picked files that are not plain files, and removing the folders
// of RAW developments that a killed process left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include "media/local_files.hpp"
#include "media/raw.hpp"
#include "storage/leftovers.hpp"
#include "storage/store.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;
using namespace std::chrono_literals;

constexpr pid_t GONE = 0x3FFFFFF0;

TEST(ReadLocalFile, ReadsOnlyRegularFiles) {
  TempDir dir;
  write_text(dir / "foto.png", "PNG de verdad");
  ASSERT_EQ(::mkfifo((dir / "x.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "cero.png");
  fs::create_directory(dir / "carpeta.png");
  fs::create_symlink(dir / "foto.png", dir / "enlace.png");

  // Each answer must come: a pipe is never waited on and a device never
  // read until memory runs out (the limit tells a hang, not a time). The
  // answer travels boxed: GCC 12 takes the result's destruction inside the
  // future for freeing memory never allocated.
  auto read = [](const fs::path& path) {
    auto answer = std::async(std::launch::async, [path] { return std::make_unique<Result<Bytes>>(read_local_file(path.string())); });
    EXPECT_EQ(answer.wait_for(60s), std::future_status::ready) << path;
    return std::move(*answer.get());
  };
  for (const char* name : {"x.png", "cero.png", "carpeta.png"}) {
    auto bytes = read(dir / name);
    ASSERT_FALSE(bytes.ok()) << name;
    EXPECT_NE(bytes.error().find("no es un archivo común"), std::string::npos) << bytes.error();
  }
  auto linked = read(dir / "enlace.png");
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(std::string(linked->begin(), linked->end()), "PNG de verdad");
}

TEST(ReadLocalFile, RefusesAPathWithANulBeforeTouchingAnything) {
  TempDir dir;
  write_text(dir / "secreto", "no leer");
  std::string path = (dir / "secreto").string() + std::string(1, '\0') + ".png";
  EXPECT_EQ(read_local_file(path).error(), "La ruta del archivo no es válida");
}

TEST(ReadLocalFile, RefusesFilesAboveTheLimit) {
  TempDir dir;
  write_text(dir / "grande.tif", std::string(4096, 'x'));
  EXPECT_EQ(storage::read_regular_file(dir / "grande.tif", 4095).error(),
            "«grande.tif» es demasiado grande (más de 0 MB)");
  auto exact = storage::read_regular_file(dir / "grande.tif", 4096);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->size(), 4096U);
  EXPECT_EQ(LOCAL_FILE_LIMIT, 1073741824U);
}

TEST(RawLeftovers, StartUpRemovesOnlyOldFoldersOfGoneProcesses) {
  TempDir temp;
  auto folder = [&](const std::string& name, fs::file_time_type::duration age) {
    fs::path path = temp / name;
    write_text(path / ".tmpAbCdEf.dng", "raw");
    auto when = fs::file_time_type::clock::now() - age;
    fs::last_write_time(path / ".tmpAbCdEf.dng", when);
    fs::last_write_time(path, when);
    return path;
  };
  const std::string gone = std::to_string(GONE);
  fs::path removed[] = {folder("quorvel-raw-" + gone + "-a1B2c3", 1h), folder("quorvel-raw-Zx9Yw8", 1h)};
  fs::path kept[] = {folder("quorvel-raw-" + gone + "-d4E5f6", 1min),
                     folder("quorvel-raw-" + std::to_string(::getpid()) + "-g7H8i9", 1h), folder("quorvel-rawish", 1h),
                     folder("otro-programa-a1B2c3", 1h)};
  remove_stale_raw_folders(temp.path(), fs::file_time_type::clock::now());
  for (const auto& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace quorvel::media
