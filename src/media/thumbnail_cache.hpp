// Thumbnails of stored pictures kept in the user's cache folder between
// sessions. Making one decodes the whole stored picture (tens of megabytes
// for a large microscope image), so a list of pictures opened again after a
// restart, or a batch of large pictures, would otherwise decode each of them
// again; a kept thumbnail is a file of a few hundred kilobytes.
//
// Each stored file has a folder of its own, named after where it lies
// (device and inode), and in it one entry named after the file as it was
// when its thumbnail was made (`StoredFileStamp`): a picture rewritten or
// replaced gets a new entry, which takes the old one's place; a project
// folder moved elsewhere on the same disk keeps its thumbnails. Deleting a
// picture drops its folder (`forget`). The whole is held to a size; the
// entries used least recently go first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "lib/command.hpp"
#include "media/file_stamp.hpp"

namespace quorvel::media {

// The size the thumbnails of a user's pictures may take on disk: some
// thousand large pictures.
inline constexpr std::uintmax_t THUMBNAIL_CACHE_BUDGET = 256ull << 20;

class ThumbnailCache {
 public:
  // Entries in `folder` (made, private to the user, on the first one kept),
  // all of them at most `budget` bytes together.
  explicit ThumbnailCache(std::filesystem::path folder, std::uintmax_t budget = THUMBNAIL_CACHE_BUDGET);

  // The thumbnail kept for the stored file as `stamp` saw it. An entry that
  // is not a PNG whose chunks fit in it is dropped.
  std::optional<Bytes> find(const StoredFileStamp& stamp);

  // Keeps `thumbnail` (a PNG) for the stored file as `stamp` saw it (take
  // the stamp before reading the picture the thumbnail is made from), in
  // place of what was kept for an earlier version of that file. A failure
  // to write costs only the next showing's time: ignored.
  void keep(const StoredFileStamp& stamp, const Bytes& thumbnail);

  // Drops everything kept for the file `id` (a stored picture that was
  // deleted).
  void forget(const StoredFileId& id);

 private:
  std::filesystem::path file_folder(const StoredFileId& id) const;
  std::filesystem::path entry_for(const StoredFileStamp& stamp) const;
  // Counts what the folder holds, dropping half-written entries of an
  // ended process and entries in an older layout; then removes the least
  // recently used entries while the folder is over its budget. Under
  // `lock_`.
  void hold_to_budget();
  // Takes `bytes` off the count of what the folder holds. Under `lock_`.
  void count_removed(std::uintmax_t bytes);

  std::filesystem::path folder_;
  std::uintmax_t budget_;
  std::mutex lock_;
  std::optional<std::uintmax_t> held_;  // bytes in the folder, once counted
};

// The folder the program keeps its thumbnails in: under the user's cache
// folder, or nothing when there is no home to put it in.
std::optional<std::filesystem::path> thumbnail_cache_folder();

}  // namespace quorvel::media
