#include "media/thumbnail_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "lib/app_identity.hpp"
#include "platform/user_dirs.hpp"
#include "storage/store.hpp"

namespace quorvel::media {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// No thumbnail comes near this (the largest is 1024 × 256 pixels).
constexpr std::uintmax_t ENTRY_MAX_BYTES = 16ull << 20;
// An entry used again is marked as used at most this often: a list shown
// many times a minute writes nothing.
constexpr auto USE_MARK_EVERY = std::chrono::hours(1);
// A half-written entry older than this belongs to a process that ended.
constexpr auto LEFTOVER_AGE = std::chrono::minutes(10);

bool is_png(const Bytes& bytes) {
  return bytes.size() > sizeof PNG_SIGNATURE && std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

std::string hex(std::uint64_t n) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(n));
  return text;
}

}  // namespace

ThumbnailCache::ThumbnailCache(fs::path folder, std::uintmax_t budget) : folder_(std::move(folder)), budget_(budget) {}

std::optional<fs::path> ThumbnailCache::entry_for(const fs::path& picture) const {
  struct stat st {};
  if (::stat(picture.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::error_code ec;
  const auto changed = fs::last_write_time(picture, ec);
  if (ec) return std::nullopt;
  const auto ticks = static_cast<std::uint64_t>(changed.time_since_epoch().count());
  return folder_ / (hex(st.st_dev) + "-" + hex(st.st_ino) + "-" + hex(static_cast<std::uint64_t>(st.st_size)) + "-" +
                    hex(ticks) + ".png");
}

std::optional<Bytes> ThumbnailCache::find(const fs::path& picture) {
  auto entry = entry_for(picture);
  if (!entry) return std::nullopt;
  auto bytes = storage::read_regular_file(*entry, ENTRY_MAX_BYTES);
  if (!bytes) return std::nullopt;
  std::error_code ec;
  if (!is_png(*bytes)) {
    fs::remove(*entry, ec);
    return std::nullopt;
  }
  // Used now: the folder's trimming keeps it over the ones not shown.
  const auto now = fs::file_time_type::clock::now();
  const auto used = fs::last_write_time(*entry, ec);
  if (!ec && now - used > USE_MARK_EVERY) fs::last_write_time(*entry, now, ec);
  return std::move(bytes).value();
}

void ThumbnailCache::keep(const fs::path& picture, const Bytes& thumbnail) {
  if (!is_png(thumbnail) || thumbnail.size() > ENTRY_MAX_BYTES) return;
  auto entry = entry_for(picture);
  if (!entry) return;
  std::error_code ec;
  if (fs::exists(*entry, ec)) return;
  if (!fs::is_directory(folder_, ec)) {
    fs::create_directories(folder_, ec);
    if (ec) return;
    fs::permissions(folder_, fs::perms::owner_all, ec);
  }
  // Through a temporary file and a rename: a reader never finds a part,
  // and a process killed mid-write leaves a leftover, not an entry. Not
  // flushed: a lost entry is only made again.
  if (!storage::write_atomic(*entry, thumbnail, storage::CreateParents::no, storage::Durable::no)) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (held_) *held_ += thumbnail.size();
  if (!held_ || *held_ > budget_) hold_to_budget();
}

void ThumbnailCache::hold_to_budget() {
  struct Entry {
    fs::file_time_type used;
    std::uintmax_t size;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::uintmax_t total = 0;
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code item_ec;
    if (!it->is_regular_file(item_ec)) continue;
    const auto used = it->last_write_time(item_ec);
    const auto size = it->file_size(item_ec);
    if (item_ec) continue;
    const fs::path& path = it->path();
    if (path.extension() == ".tmp") {
      if (now - used > LEFTOVER_AGE) fs::remove(path, item_ec);
      continue;
    }
    if (path.extension() != ".png") continue;
    entries.push_back({used, size, path});
    total += size;
  }
  if (total > budget_) {
    // Down to three quarters, so that the next entries do not trim again.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (const Entry& e : entries) {
      if (total <= budget_ / 4 * 3) break;
      std::error_code item_ec;
      if (fs::remove(e.path, item_ec)) total -= e.size;
    }
  }
  held_ = total;
}

std::optional<fs::path> thumbnail_cache_folder() {
  auto cache = platform::cache_home();
  if (!cache) return std::nullopt;
  return *cache / std::string(APP_IDENTIFIER) / "thumbnails";
}

}  // namespace quorvel::media
