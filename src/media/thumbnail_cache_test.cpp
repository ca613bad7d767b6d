#include "media/thumbnail_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The cache never decodes what it keeps: a PNG's signature and some bytes.
Bytes fake_png(std::size_t size, std::uint8_t fill) {
  Bytes bytes(size, fill);
  const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::copy(std::begin(signature), std::end(signature), bytes.begin());
  return bytes;
}

std::set<fs::path> entries_in(const fs::path& folder) {
  std::set<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path());
  return out;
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
};

TEST_F(ThumbnailCacheTest, AKeptThumbnailIsFoundInLaterSessionsUnderAnyNameOfTheSameFile) {
  const fs::path a = picture("a.png");
  const Bytes thumb = fake_png(300, 7);
  {
    ThumbnailCache cache(folder);
    EXPECT_FALSE(cache.find(a).has_value());
    cache.keep(a, thumb);
    EXPECT_EQ(cache.find(a), thumb);
  }
  // A new session; the file renamed, and linked under another name.
  ThumbnailCache later(folder);
  const fs::path renamed = dir / "renombrada.png";
  fs::rename(a, renamed);
  fs::create_hard_link(renamed, dir / "enlace.png");
  EXPECT_EQ(later.find(renamed), thumb);
  EXPECT_EQ(later.find(dir / "enlace.png"), thumb);
  EXPECT_FALSE(later.find(dir / "no existe.png").has_value());
  // The folder is the user's alone.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ThumbnailCacheTest, APictureChangedSinceIsNotAnsweredWithTheOldThumbnail) {
  ThumbnailCache cache(folder);
  const fs::path a = picture("a.png", "contenido 1");
  cache.keep(a, fake_png(100, 1));
  // Rewritten with the same size and another time.
  testing::write_text(a, "contenido 2");
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(3));
  EXPECT_FALSE(cache.find(a).has_value());
  cache.keep(a, fake_png(100, 2));
  EXPECT_EQ(cache.find(a), fake_png(100, 2));
  // Another size.
  testing::write_text(a, "contenido más largo");
  EXPECT_FALSE(cache.find(a).has_value());
}

TEST_F(ThumbnailCacheTest, WhatIsNotAPngIsNeitherKeptNorAnswered) {
  ThumbnailCache cache(folder);
  const fs::path a = picture("a.png");
  cache.keep(a, Bytes(200, 'x'));
  cache.keep(a, Bytes());
  EXPECT_FALSE(cache.find(a).has_value());
  // An entry damaged on disk is dropped.
  cache.keep(a, fake_png(200, 3));
  ASSERT_EQ(entries_in(folder).size(), 1u);
  const fs::path entry = *entries_in(folder).begin();
  testing::write_text(entry, "dañado");
  EXPECT_FALSE(cache.find(a).has_value());
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(ThumbnailCacheTest, TheFolderIsHeldToItsBudgetDroppingTheLeastRecentlyUsed) {
  ThumbnailCache cache(folder, 10'000);
  const auto now = fs::file_time_type::clock::now();
  // A half-written entry of a process killed long ago, and one being written.
  fs::create_directories(folder);
  const fs::path old_part = folder / "1-2-3-4.png.999.0.tmp";
  const fs::path new_part = folder / "1-2-3-5.png.999.1.tmp";
  testing::write_text(old_part, "mitad");
  testing::write_text(new_part, "mitad");
  fs::last_write_time(old_part, now - std::chrono::hours(2));

  // Three entries of 3,000 bytes, made three, two and one hours ago.
  std::vector<fs::path> pictures, entries;
  for (int k = 0; k < 3; ++k) {
    pictures.push_back(picture("p" + std::to_string(k) + ".png", std::string(k + 1, 'p')));
    auto before = entries_in(folder);
    cache.keep(pictures.back(), fake_png(3000, static_cast<std::uint8_t>(k)));
    std::vector<fs::path> made;
    for (const auto& e : entries_in(folder))
      if (!before.contains(e)) made.push_back(e);
    ASSERT_EQ(made.size(), 1u);
    entries.push_back(made[0]);
    fs::last_write_time(made[0], now - std::chrono::hours(3 - k));
  }
  EXPECT_FALSE(fs::exists(old_part));
  EXPECT_TRUE(fs::exists(new_part));
  // The oldest is shown again: it is now the most recently used.
  ASSERT_TRUE(cache.find(pictures[0]).has_value());
  // A fourth goes over 10,000 bytes: the folder is brought to three
  // quarters, the two least recently used going.
  const fs::path fourth = picture("p3.png", "pppp");
  cache.keep(fourth, fake_png(3000, 3));
  EXPECT_TRUE(cache.find(pictures[0]).has_value());
  EXPECT_FALSE(cache.find(pictures[1]).has_value());
  EXPECT_FALSE(cache.find(pictures[2]).has_value());
  EXPECT_TRUE(cache.find(fourth).has_value());
}

TEST(ThumbnailCacheFolder, IsUnderTheUsersCacheFolder) {
  TempDir home;
  testing::EnvGuard cache{"XDG_CACHE_HOME", (home / "cache").string()};
  EXPECT_EQ(thumbnail_cache_folder(), home / "cache" / "com.quorvel.desktop" / "thumbnails");
}

}  // namespace
}  // namespace quorvel::media
