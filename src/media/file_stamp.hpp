// Which stored file a picture is, and which version of it: what the
// thumbnail cache names its entries after and the queue of images for the
// AI keys its decoded pictures by, so that a rewritten picture is never
// taken for the one it replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvel::media {

// Which file a stored picture is, whatever its name: its device and inode.
struct StoredFileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const StoredFileId&) const = default;
};

// A stored file as it is now. Any rewrite of a file, in place or by a
// rename over it, moves its change time (which nothing can set back), and a
// PNG's last bytes hold the checksums of all its pixel data (zlib's Adler-32
// and the last chunk's CRC): two versions of a picture never share a stamp,
// even one written within the clock tick of the other with the same size
// and modification time.
struct StoredFileStamp {
  StoredFileId id;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t tail = 0;  // a hash of the file's last bytes
  bool operator==(const StoredFileStamp&) const = default;
};

// The stamp of the regular file at `path`, or nothing when there is none.
std::optional<StoredFileStamp> stamp_stored_file(const std::filesystem::path& path);

// The id of the regular file at `path` (not followed when it is a link), or
// nothing.
std::optional<StoredFileId> stored_file_id(const std::filesystem::path& path);

}  // namespace quorvel::media
