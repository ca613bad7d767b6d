#include "media/thumbnail_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <vector>

#include "media/png.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The cache never decodes what it keeps, but checks that its chunks fit: a
// PNG's signature and one chunk of `size` bytes in all.
Bytes fake_png(std::size_t size, std::uint8_t fill) {
  Bytes bytes(size, fill);
  std::copy(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE), bytes.begin());
  const auto length = static_cast<std::uint32_t>(size - 8 - 12);
  for (int k = 0; k < 4; ++k) bytes[8 + k] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
  std::copy_n("tEXt", 4, bytes.begin() + 12);
  return bytes;
}

timespec modified(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

void set_modified(const fs::path& path, timespec when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ThumbnailCacheTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path folder = dir / "cache" / "thumbnails";
  fs::path picture(const std::string& name, const std::string& content = "píxeles") {
    const fs::path path = dir / name;
    testing::write_text(path, content);
    return path;
  }
  StoredFileStamp stamp(const fs::path& path) {
    auto s = stamp_stored_file(path);
    EXPECT_TRUE(s.has_value()) << path;
    return s.value_or(StoredFileStamp{});
  }
};

TEST_F(ThumbnailCacheTest, AKeptThumbnailIsFoundInLaterSessionsWhereverItsFolderMoved) {
  const fs::path a = picture("proyectos/p_1/a.png");
  const Bytes thumb = fake_png(300, 7);
  {
    ThumbnailCache cache(folder);
    EXPECT_FALSE(cache.find(stamp(a)).has_value());
    cache.keep(stamp(a), thumb);
    EXPECT_EQ(cache.find(stamp(a)), thumb);
  }
  // A new session, the projects folder moved elsewhere on the same disk.
  ThumbnailCache later(folder);
  fs::rename(dir / "proyectos", dir / "movidos");
  EXPECT_EQ(later.find(stamp(dir / "movidos" / "p_1" / "a.png")), thumb);
  EXPECT_FALSE(stamp_stored_file(dir / "no existe.png").has_value());
  EXPECT_FALSE(stamp_stored_file(dir / "movidos").has_value());
  // The folder is the user's alone.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A picture rewritten in place with the same size and modification time
// (the same inode) is another picture, as is one renamed over it.
TEST_F(ThumbnailCacheTest, AReplacedPictureNeverMatchesTheOldThumbnail) {
  ThumbnailCache cache(folder);
  const fs::path a = picture("a.png", "contenido 1");
  const timespec when = modified(a);
  const StoredFileStamp first = stamp(a);
  cache.keep(first, fake_png(100, 1));

  testing::write_text(a, "contenido 2");
  set_modified(a, when);
  const StoredFileStamp rewritten = stamp(a);
  EXPECT_EQ(rewritten.id, first.id);
  EXPECT_EQ(rewritten.size, first.size);
  EXPECT_EQ(rewritten.modified_ns, first.modified_ns);
  EXPECT_NE(rewritten, first);
  EXPECT_FALSE(cache.find(rewritten).has_value());
  // The new version's thumbnail takes the old one's place.
  cache.keep(rewritten, fake_png(100, 2));
  EXPECT_EQ(cache.find(rewritten), fake_png(100, 2));
  EXPECT_EQ(testing::files_in(folder).size(), 1u);

  const fs::path b = picture("b.png", "contenido 3");
  set_modified(b, when);
  fs::rename(b, a);
  EXPECT_FALSE(cache.find(stamp(a)).has_value());
}

TEST_F(ThumbnailCacheTest, WhatIsNotAPngIsNeitherKeptNorAnswered) {
  ThumbnailCache cache(folder);
  const fs::path a = picture("a.png");
  cache.keep(stamp(a), Bytes(200, 'x'));
  cache.keep(stamp(a), Bytes());
  EXPECT_FALSE(cache.find(stamp(a)).has_value());
  // An entry damaged on disk is dropped: not a PNG, or a PNG cut short.
  const Bytes whole = fake_png(200, 3);
  for (const Bytes& damaged : {Bytes{'x', 'y'}, Bytes(whole.begin(), whole.begin() + 120)}) {
    cache.keep(stamp(a), whole);
    ASSERT_EQ(testing::files_in(folder).size(), 1u);
    const fs::path entry = *testing::files_in(folder).begin();
    std::ofstream(entry, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    EXPECT_FALSE(cache.find(stamp(a)).has_value());
    EXPECT_FALSE(fs::exists(entry));
  }
}

TEST_F(ThumbnailCacheTest, ForgettingAFileDropsWhatWasKeptForItOnly) {
  ThumbnailCache cache(folder);
  const fs::path a = picture("a.png", "a");
  const fs::path b = picture("b.png", "b");
  cache.keep(stamp(a), fake_png(100, 1));
  cache.keep(stamp(b), fake_png(100, 2));
  const StoredFileId gone = stamp(a).id;
  fs::remove(a);
  cache.forget(gone);
  EXPECT_EQ(testing::files_in(folder).size(), 1u);
  EXPECT_EQ(cache.find(stamp(b)), fake_png(100, 2));
  // Nothing is left of the file's own folder either.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  cache.forget(gone);  // twice: nothing to do
  EXPECT_EQ(stored_file_id(b), stamp(b).id);
  EXPECT_FALSE(stored_file_id(a).has_value());
}

TEST_F(ThumbnailCacheTest, TheFolderIsHeldToItsBudgetDroppingTheLeastRecentlyUsed) {
  ThumbnailCache cache(folder, 10'000);
  const auto now = fs::file_time_type::clock::now();
  // A half-written entry of a process killed long ago, one being written,
  // and an entry of the layout before one folder per file.
  fs::create_directories(folder / "1-2");
  const fs::path old_part = folder / "1-2" / ".3-4.png.999.0.tmp";
  const fs::path new_part = folder / "1-2" / ".3-5.png.999.1.tmp";
  const fs::path flat = folder / "1-2-3-4.png";
  testing::write_text(old_part, "mitad");
  testing::write_text(new_part, "mitad");
  testing::write_text(flat, "entrada de antes");
  fs::last_write_time(old_part, now - std::chrono::hours(2));

  // Three entries of 3,000 bytes, made three, two and one hours ago.
  std::vector<fs::path> pictures, entries;
  for (int k = 0; k < 3; ++k) {
    pictures.push_back(picture("p" + std::to_string(k) + ".png", std::string(k + 1, 'p')));
    auto before = testing::files_in(folder);
    cache.keep(stamp(pictures.back()), fake_png(3000, static_cast<std::uint8_t>(k)));
    std::vector<fs::path> made;
    for (const auto& e : testing::files_in(folder))
      if (!before.contains(e)) made.push_back(e);
    ASSERT_EQ(made.size(), 1u);
    entries.push_back(made[0]);
    fs::last_write_time(made[0], now - std::chrono::hours(3 - k));
  }
  EXPECT_FALSE(fs::exists(old_part));
  EXPECT_TRUE(fs::exists(new_part));
  EXPECT_FALSE(fs::exists(flat));
  // The oldest is shown again: it is now the most recently used.
  ASSERT_TRUE(cache.find(stamp(pictures[0])).has_value());
  // A fourth goes over 10,000 bytes: the folder is brought to three
  // quarters, the two least recently used going with their files' folders.
  const fs::path fourth = picture("p3.png", "pppp");
  cache.keep(stamp(fourth), fake_png(3000, 3));
  EXPECT_TRUE(cache.find(stamp(pictures[0])).has_value());
  EXPECT_FALSE(cache.find(stamp(pictures[1])).has_value());
  EXPECT_FALSE(cache.find(stamp(pictures[2])).has_value());
  EXPECT_TRUE(cache.find(stamp(fourth)).has_value());
  EXPECT_FALSE(fs::exists(entries[1].parent_path()));
  EXPECT_FALSE(fs::exists(entries[2].parent_path()));
}

TEST(ThumbnailCacheFolder, IsUnderTheUsersCacheFolder) {
  TempDir home;
  testing::EnvGuard cache{"XDG_CACHE_HOME", (home / "cache").string()};
  EXPECT_EQ(thumbnail_cache_folder(), home / "cache" / "com.quorvel.desktop" / "thumbnails");
}

}  // namespace
}  // namespace quorvel::media
