#include "media/file_stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quorvel::media {

namespace fs = std::filesystem;

namespace {

// The bytes at a file's end that its stamp hashes: a PNG's IEND chunk, the
// CRC of the chunk before it, and the end of the compressed data with its
// Adler-32.
constexpr std::size_t TAIL_BYTES = 64;

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// FNV-1a: the tail only tells versions of one file apart.
std::uint64_t hash(const unsigned char* bytes, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

std::optional<StoredFileStamp> stamp_stored_file(const fs::path& path) {
  // One open file for the stamp and the tail, so both are of one version.
  // Non-blocking: a FIFO in a picture's place is not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<StoredFileStamp> stamp;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    unsigned char tail[TAIL_BYTES];
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, TAIL_BYTES));
    const ssize_t got = ::pread(fd, tail, want, static_cast<off_t>(size - want));
    if (got == static_cast<ssize_t>(want)) {
      stamp = StoredFileStamp{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                              size,
                              nanoseconds(st.st_mtim),
                              nanoseconds(st.st_ctim),
                              hash(tail, want)};
    }
  }
  ::close(fd);
  return stamp;
}

std::optional<StoredFileId> stored_file_id(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return StoredFileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace quorvel::media
