#include "storage/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "storage/leftovers.hpp"

namespace quorvel::storage {

namespace {

// Removes `path`; only "it does not exist" counts as already removed, every
// other failure (of the query or of the removal) is reported.
Status remove_file(const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return fail(err(ec));
  if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) return fail(err(ec));
  return {};
}

}  // namespace

Status write_image(const Call& call) {
  TRY_ASSIGN(std::string root, header(call, "x-root"));
  TRY_ASSIGN(std::string project, header(call, "x-project"));
  TRY_ASSIGN(std::string image, header(call, "x-image"));
  TRY_ASSIGN(const Bytes* body, raw_body(call));
  TRY_ASSIGN(fs::path path, image_path(root, project, image));
  TRY(inside_projects_folder(root, path.parent_path()));
  return write_atomic(path, *body);
}

Result<Bytes> read_image(const std::string& root, const std::string& project, const std::string& image) {
  TRY_ASSIGN(fs::path path, image_path(root, project, image));
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail("No se encontró la imagen: " + bytes.error());
  return bytes;
}

Status delete_image(const std::string& root, const std::string& project, const std::string& image) {
  TRY_ASSIGN(fs::path path, image_path(root, project, image));
  TRY(inside_projects_folder(root, path.parent_path()));
  return remove_file(path);
}

Status copy_image(const std::string& root, const std::string& from_project, const std::string& from_image,
                  const std::string& to_project, const std::string& to_image) {
  TRY_ASSIGN(fs::path source, image_path(root, from_project, from_image));
  TRY_ASSIGN(fs::path target, image_path(root, to_project, to_image));
  TRY(inside_projects_folder(root, target.parent_path()));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(err(ec));
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(err_errno(errno));
  // Through a sibling temporary file renamed over the target: an interrupted
  // copy leaves the old image, and a link in the target's place is replaced,
  // never written through.
  Status copied = write_atomic_streamed(
      target,
      [fd](const BlockWriter& write) -> Status {
        std::vector<char> block(1 << 20);
        while (true) {
          ssize_t n = ::read(fd, block.data(), block.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            return fail(err_errno(errno));
          }
          if (n == 0) return {};
          TRY(write(block.data(), static_cast<size_t>(n)));
        }
      },
      CreateParents::no);
  ::close(fd);
  return copied;
}

Status write_doc(const Call& call) {
  TRY_ASSIGN(std::string root, header(call, "x-root"));
  TRY_ASSIGN(std::string project, header(call, "x-project"));
  TRY_ASSIGN(std::string doc, header(call, "x-doc"));
  TRY_ASSIGN(const Bytes* body, raw_body(call));
  static constexpr std::uint8_t PDF_MAGIC[] = {'%', 'P', 'D', 'F'};
  if (body->size() < 4 || !std::equal(std::begin(PDF_MAGIC), std::end(PDF_MAGIC), body->begin()))
    return fail("El archivo no es un PDF");
  TRY_ASSIGN(fs::path path, doc_path(root, project, doc));
  TRY(inside_projects_folder(root, path.parent_path()));
  return write_atomic(path, *body);
}

Result<Bytes> read_doc(const std::string& root, const std::string& project, const std::string& doc) {
  TRY_ASSIGN(fs::path path, doc_path(root, project, doc));
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail("No se encontró el documento: " + bytes.error());
  return bytes;
}

Status delete_doc(const std::string& root, const std::string& project, const std::string& doc) {
  TRY_ASSIGN(fs::path path, doc_path(root, project, doc));
  // A document whose file can't be looked at (gone, or a docs folder that
  // can't be read or is no folder) is left alone: the record goes anyway.
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  if (ec) return {};
  TRY(inside_projects_folder(root, path.parent_path()));
  std::error_code removed;
  if (!fs::remove(path, removed) && removed && removed != std::errc::no_such_file_or_directory)
    return fail(err(removed));
  return {};
}

namespace {

// Closes a file descriptor when it goes out of scope.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int result = ::close(fd);
    fd = -1;
    return result;
  }
};

Status write_all(int fd, const Bytes& bytes) {
  const std::uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err_errno(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// The file a plain open of `path` would write: symbolic links are followed
// to their last target (relative ones from the link's own folder); a link
// to nothing answers the path it names, where the file will be created.
Result<fs::path> final_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return fail(err_errno(errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return fail(err(ec));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return fail(err_errno(ELOOP));
}

// Truncates `path` (creating it when missing) and writes the bytes into the
// same file, then flushes it: the owner, mode, links and other names of the
// file stay as they were.
Status write_in_place(const fs::path& path, const Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(err_errno(errno));
  FdGuard file{fd};
  TRY(write_all(fd, bytes));
  // Devices and pipes can't be flushed; that is not a failure of the write.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) return fail(err_errno(errno));
  if (file.release() != 0) return fail(err_errno(errno));
  return {};
}

// A failure that writing in place may not have: the folder refuses a new
// name (no write permission, a sticky folder, a read-only mount point).
bool folder_refused(int error_number) { return error_number == EACCES || error_number == EPERM; }

enum class Replaced { yes, folder_refused };

// Writes the bytes to a sibling temporary file that gets the old file's
// owner and mode (`old`, when there is one), flushes it, renames it over
// `path` and flushes the folder: a crash leaves the old content or the new,
// never a part.
Result<Replaced> replace_through_temporary(const fs::path& path, const Bytes& bytes, const struct stat* old) {
  fs::path tmp = temporary_path_for(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (folder_refused(errno)) return Replaced::folder_refused;
    return fail(err_errno(errno));
  }
  FdGuard file{fd};
  Status written;
  if (old != nullptr) {
    // The owner first (changing it clears set-id bits), then the mode. An
    // owner this process may not give stays its own: the file is still the
    // user's, with the user's mode.
    if (::fchown(fd, old->st_uid, old->st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
    if (::fchmod(fd, old->st_mode & 07777) != 0) written = fail(err_errno(errno));
  }
  if (written) written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(err_errno(errno));
  if (file.release() != 0 && written) written = fail(err_errno(errno));
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) {
    int error_number = errno;
    ::unlink(tmp.c_str());
    if (folder_refused(error_number)) return Replaced::folder_refused;
    return fail(err_errno(error_number));
  }
  if (!written) {
    ::unlink(tmp.c_str());
    return fail(written.error());
  }
  // The content is in place; a folder that can't be opened for the flush
  // (no read permission) does not undo that.
  fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    FdGuard guard{dir};
    if (::fsync(dir) != 0 && errno != EINVAL && errno != ENOTSUP) return fail(err_errno(errno));
  }
  return Replaced::yes;
}

}  // namespace

Status write_file(const Call& call) {
  TRY_ASSIGN(std::string path, header(call, "x-path"));
  TRY_ASSIGN(const Bytes* body, raw_body(call));
  return write_user_file(fs::path(path), *body);
}

Status write_user_file(const fs::path& path, const Bytes& bytes) {
  const Bytes* body = &bytes;
  // The user's file is written, not replaced by another: a link is written
  // through to its target, and the target keeps its owner, mode and other
  // names.
  TRY_ASSIGN(fs::path target, final_target(path));
  struct stat st{};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail(err_errno(errno));
  // Something that is not a plain file (a device, a pipe) and a file with
  // other hard links can only be written in place.
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return write_in_place(target, *body);
  TRY_ASSIGN(Replaced replaced, replace_through_temporary(target, *body, exists ? &st : nullptr));
  // A folder the user may not add names to: the file itself may still be
  // writable, so it is written in place.
  if (replaced == Replaced::folder_refused) return write_in_place(target, *body);
  std::string name = file_name_text(target);
  remove_stale_temporaries(
      target.parent_path().empty() ? fs::path(".") : target.parent_path(),
      [&name](std::string_view leftover) { return leftover == name; }, fs::file_time_type::clock::now());
  return {};
}

}  // namespace quorvel::storage
