// Thumbnails of stored pictures kept in the user's cache folder between
// sessions. Making one decodes the whole stored picture (tens of megabytes
// for a large microscope image), so a list of pictures opened again after a
// restart, or a batch of large pictures, would otherwise decode each of them
// again; a kept thumbnail is a file of a few hundred kilobytes.
//
// An entry is named after the stored file as it is now (device, inode, size
// and modification time): a picture rewritten gets a new entry, a picture
// renamed or linked elsewhere keeps its own. The folder is held to a size;
// the entries used least recently go first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "lib/command.hpp"

namespace quorvel::media {

// The size the thumbnails of a user's pictures may take on disk: some
// thousand large pictures.
inline constexpr std::uintmax_t THUMBNAIL_CACHE_BUDGET = 256ull << 20;

class ThumbnailCache {
 public:
  // Entries in `folder` (made, private to the user, on the first one kept),
  // all of them at most `budget` bytes together.
  explicit ThumbnailCache(std::filesystem::path folder, std::uintmax_t budget = THUMBNAIL_CACHE_BUDGET);

  // The kept thumbnail of the stored picture at `picture`, unless the file
  // changed since it was kept. An entry that is not a PNG is dropped.
  std::optional<Bytes> find(const std::filesystem::path& picture);

  // Keeps `thumbnail` (a PNG) for the stored picture at `picture` as it is
  // now. A failure to write costs only the next showing's time: ignored.
  void keep(const std::filesystem::path& picture, const Bytes& thumbnail);

 private:
  std::optional<std::filesystem::path> entry_for(const std::filesystem::path& picture) const;
  // Counts what the folder holds, dropping half-written entries of an
  // ended process; then removes the least recently used entries while the
  // folder is over its budget. Under `lock_`.
  void hold_to_budget();

  std::filesystem::path folder_;
  std::uintmax_t budget_;
  std::mutex lock_;
  std::optional<std::uintmax_t> held_;  // bytes in the folder, once counted
};

// The folder the program keeps its thumbnails in: under the user's cache
// folder, or nothing when there is no home to put it in.
std::optional<std::filesystem::path> thumbnail_cache_folder();

}  // namespace quorvel::media
