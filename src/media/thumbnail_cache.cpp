#include "media/thumbnail_cache.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "lib/app_identity.hpp"
#include "media/png.hpp"
#include "media/png_read.hpp"
#include "platform/user_dirs.hpp"
#include "storage/store.hpp"

namespace quorvel::media {

namespace fs = std::filesystem;

namespace {

// No thumbnail comes near this (the largest is 1024 × 256 pixels).
constexpr std::uintmax_t ENTRY_MAX_BYTES = 16ull << 20;
// An entry used again is marked as used at most this often: a list shown
// many times a minute writes nothing.
constexpr auto USE_MARK_EVERY = std::chrono::hours(1);
// A half-written entry older than this belongs to a process that ended.
constexpr auto LEFTOVER_AGE = std::chrono::minutes(10);
// A PNG whose chunks all fit in it: what is kept and answered (an entry
// damaged on disk is dropped instead).
bool is_png(const Bytes& bytes) {
  return bytes.size() > sizeof PNG_SIGNATURE && png_signature(bytes.data(), bytes.size()) && png_chunks_fit(bytes);
}

std::string hex(std::uint64_t n) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(n));
  return text;
}

// Removes the file at `path`, answering its size when it went.
std::uintmax_t remove_counted(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return 0;
  return fs::remove(path, ec) ? size : 0;
}

}  // namespace

ThumbnailCache::ThumbnailCache(fs::path folder, std::uintmax_t budget) : folder_(std::move(folder)), budget_(budget) {}

fs::path ThumbnailCache::file_folder(const StoredFileId& id) const {
  return folder_ / (hex(id.device) + "-" + hex(id.inode));
}

fs::path ThumbnailCache::entry_for(const StoredFileStamp& stamp) const {
  return file_folder(stamp.id) / (hex(stamp.size) + "-" + hex(static_cast<std::uint64_t>(stamp.modified_ns)) + "-" +
                                  hex(static_cast<std::uint64_t>(stamp.changed_ns)) + "-" + hex(stamp.tail) + ".png");
}

std::optional<Bytes> ThumbnailCache::find(const StoredFileStamp& stamp) {
  const fs::path entry = entry_for(stamp);
  auto bytes = storage::read_regular_file(entry, ENTRY_MAX_BYTES);
  if (!bytes) return std::nullopt;
  std::error_code ec;
  if (!is_png(*bytes)) {
    const std::uintmax_t removed = remove_counted(entry);
    std::lock_guard<std::mutex> hold(lock_);
    count_removed(removed);
    return std::nullopt;
  }
  // Used now: the folder's trimming keeps it over the ones not shown.
  const auto now = fs::file_time_type::clock::now();
  const auto used = fs::last_write_time(entry, ec);
  if (!ec && now - used > USE_MARK_EVERY) fs::last_write_time(entry, now, ec);
  return std::move(bytes).value();
}

void ThumbnailCache::keep(const StoredFileStamp& stamp, const Bytes& thumbnail) {
  if (!is_png(thumbnail) || thumbnail.size() > ENTRY_MAX_BYTES) return;
  const fs::path entry = entry_for(stamp);
  std::error_code ec;
  if (fs::exists(entry, ec)) return;
  if (!fs::is_directory(folder_, ec)) {
    fs::create_directories(folder_, ec);
    if (ec) return;
    // Private to the user, or nothing is kept in it.
    fs::permissions(folder_, fs::perms::owner_all, ec);
    if (ec) return;
  }
  fs::create_directory(entry.parent_path(), ec);
  if (ec) return;
  // Through a temporary file and a rename: a reader never finds a part,
  // and a process killed mid-write leaves a leftover, not an entry. Not
  // flushed: a lost entry is only made again.
  if (!storage::write_atomic(entry, thumbnail, storage::CreateParents::no, storage::Durable::no)) return;
  // What was kept for the file's earlier versions can never be found again.
  std::uintmax_t removed = 0;
  for (fs::directory_iterator it(entry.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".png" && it->path() != entry) removed += remove_counted(it->path());
  }
  std::lock_guard<std::mutex> hold(lock_);
  count_removed(removed);
  if (held_) *held_ += thumbnail.size();
  if (!held_ || *held_ > budget_) hold_to_budget();
}

void ThumbnailCache::forget(const StoredFileId& id) {
  const fs::path folder = file_folder(id);
  std::uintmax_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    removed += remove_counted(it->path());
  fs::remove(folder, ec);
  std::lock_guard<std::mutex> hold(lock_);
  count_removed(removed);
}

void ThumbnailCache::count_removed(std::uintmax_t bytes) {
  if (held_) *held_ -= std::min(bytes, *held_);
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
  // A half-written entry of a process that ended goes; an entry is counted.
  const auto look_at = [&](const fs::directory_entry& file) {
    std::error_code item_ec;
    const auto used = file.last_write_time(item_ec);
    const auto size = file.file_size(item_ec);
    if (item_ec) return;
    const fs::path& path = file.path();
    if (path.extension() == ".tmp") {
      if (now - used > LEFTOVER_AGE) fs::remove(path, item_ec);
    } else if (path.extension() == ".png") {
      entries.push_back({used, size, path});
      total += size;
    }
  };
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code item_ec;
    if (it->is_directory(item_ec)) {
      bool empty = true;
      for (fs::directory_iterator file(it->path(), item_ec); !item_ec && file != end; file.increment(item_ec)) {
        empty = false;
        if (file->is_regular_file(item_ec)) look_at(*file);
      }
      if (empty) fs::remove(it->path(), item_ec);
    } else if (it->is_regular_file(item_ec)) {
      // An entry of the layout before one folder per file, which is never
      // looked up again; or a leftover of its writing.
      if (it->path().extension() == ".png")
        fs::remove(it->path(), item_ec);
      else
        look_at(*it);
    }
  }
  if (total > budget_) {
    // Down to three quarters, so that the next entries do not trim again.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (const Entry& e : entries) {
      if (total <= budget_ / 4 * 3) break;
      std::error_code item_ec;
      if (!fs::remove(e.path, item_ec)) continue;
      total -= e.size;
      // The file's folder goes with its last entry.
      fs::remove(e.path.parent_path(), item_ec);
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
