// Thumbnails kept between sessions, through the commands the page calls:
// kept at import, answered from the cache folder, never for a replaced
// picture, and gone with the image or the project they show.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "media/commands.hpp"
#include "media/jpeg_fixtures.hpp"
#include "media/png.hpp"
#include "media/png_read.hpp"
#include "media/thumbnail_cache.hpp"
#include "storage/commands.hpp"
#include "storage/store.hpp"
#include "testing/command_rig.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A PNG's width, from its header.
std::uint32_t png_width(const Bytes& png) {
  if (png.size() < 24) return 0;
  return (std::uint32_t{png[16]} << 24) | (std::uint32_t{png[17]} << 16) | (std::uint32_t{png[18]} << 8) | png[19];
}

// An RGB picture of one colour.
Bytes plain_png(std::uint32_t side, std::uint8_t value) {
  std::vector<std::uint8_t> rgb(std::size_t{side} * side * 3, value);
  return encode_png_rgb(side, side, rgb.data()).value();
}

class ThumbnailCommands : public ::testing::Test {
 protected:
  TempDir home;
  testing::EnvGuard cache_home{"XDG_CACHE_HOME", (home / "cache").string()};
  const fs::path folder = home / "cache" / "com.quorvel.desktop" / "thumbnails";
  fs::path projects = home / "proyectos";
  // The store's commands and this module's, bound as the program binds them.
  testing::CommandRig rig{[](Handlers& handlers, Services& services) {
                            storage::bind_commands(handlers, services);
                            bind_commands(handlers, services);
                          },
                          2, 2};

  ~ThumbnailCommands() override { rig.runtime.shutdown(); }

  fs::path stored(const std::string& project, const std::string& image) {
    return projects / project / "images" / (image + ".png");
  }
  void import(const std::string& project, const std::string& image) {
    std::vector<std::uint8_t> rgb(300 * 200 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
    Outcome imported = rig.call(Call::bytes(
        "import_image", fixtures::write_jpeg(300, 200, 3, rgb),
        {{"x-root", projects.string()}, {"x-project", project}, {"x-image", image}, {"x-name", image + ".jpg"}}));
    ASSERT_TRUE(imported.ok()) << imported.error();
  }
  Bytes thumbnail(const std::string& project, const std::string& image) {
    Outcome outcome =
        rig.call(Call::json("read_thumbnail", {{"root", projects.string()}, {"project", project}, {"image", image}}));
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return outcome.ok() ? std::get<Bytes>(*outcome) : Bytes();
  }
  // Whether the cache folder holds a thumbnail of the stored file at `path`.
  bool kept(const fs::path& path) {
    auto stamp = stamp_stored_file(path);
    return stamp && ThumbnailCache(folder).find(*stamp).has_value();
  }
};

TEST_F(ThumbnailCommands, AThumbnailIsAnsweredFromTheCacheFolderUntilItsPictureIsReplaced) {
  import("p_1", "img_a");
  // The import put its thumbnail in the folder.
  const auto entries = testing::files_in(folder);
  ASSERT_EQ(entries.size(), 1u);
  const fs::path entry = *entries.begin();
  EXPECT_EQ(png_width(storage::read_file_bytes(entry).value()), 300u);
  // Later imports push it out of memory; the folder answers it, also once
  // the projects folder has moved.
  for (int k = 0; k < 5; ++k) import("p_1", "img_x" + std::to_string(k));
  const Bytes marker = plain_png(2, 90);
  ASSERT_TRUE(storage::write_atomic(entry, marker));
  EXPECT_EQ(thumbnail("p_1", "img_a"), marker);
  fs::rename(projects, home / "movidos");
  projects = home / "movidos";
  EXPECT_EQ(thumbnail("p_1", "img_a"), marker);

  // Rewritten in place by another picture of the same size, its
  // modification time set back: the thumbnail is made from the new one.
  const fs::path file = stored("p_1", "img_a");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // A small picture, with zeros after its end up to the old file's size.
  Bytes replacement = plain_png(64, 200);
  ASSERT_LE(replacement.size(), static_cast<std::size_t>(before.st_size));
  replacement.resize(static_cast<std::size_t>(before.st_size), 0);
  testing::write_text(file, std::string(replacement.begin(), replacement.end()));
  const timespec times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  const Bytes fresh = thumbnail("p_1", "img_a");
  EXPECT_EQ(png_width(fresh), 64u);
  EXPECT_NE(fresh, marker);
  // Kept in place of the old one.
  EXPECT_TRUE(kept(file));
  EXPECT_EQ(testing::files_in(folder).size(), 6u);
}

TEST_F(ThumbnailCommands, DeletingAnImageOrAProjectDropsTheirThumbnails) {
  import("p_1", "img_a");
  import("p_1", "img_b");
  import("p_2", "img_c");
  ASSERT_EQ(testing::files_in(folder).size(), 3u);
  ASSERT_TRUE(kept(stored("p_1", "img_a")));

  Outcome deleted =
      rig.call(Call::json("delete_image", {{"root", projects.string()}, {"project", "p_1"}, {"image", "img_a"}}));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(testing::files_in(folder).size(), 2u);
  EXPECT_TRUE(kept(stored("p_1", "img_b")));
  EXPECT_TRUE(kept(stored("p_2", "img_c")));

  deleted = rig.call(Call::json("delete_project", {{"root", projects.string()}, {"id", "p_1"}}));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(testing::files_in(folder).size(), 1u);
  EXPECT_TRUE(kept(stored("p_2", "img_c")));

  // What was never there, or is refused, deletes nothing else.
  const struct {
    Call call;
    bool done;
  } others[] = {
      {Call::json("delete_image", {{"root", projects.string()}, {"project", "p_2"}, {"image", "img_z"}}), true},
      {Call::json("delete_project", {{"root", projects.string()}, {"id", "p_9"}}), true},
      {Call::json("delete_project", {{"root", projects.string()}, {"id", "../p_2"}}), false},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.call.args->dump());
    EXPECT_EQ(rig.call(other.call).ok(), other.done);
    EXPECT_EQ(testing::files_in(folder).size(), 1u);
  }
  EXPECT_TRUE(fs::exists(stored("p_2", "img_c")));
}

}  // namespace
}  // namespace quorvel::media
