#include "storage/files.hpp"

#include <fcntl.h>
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
  TRY(inside_projects_folder(root, path.parent_path()));
  return remove_file(path);
}

Status write_file(const Call& call) {
  TRY_ASSIGN(std::string path, header(call, "x-path"));
  TRY_ASSIGN(const Bytes* body, raw_body(call));
  // Through a sibling temporary file: a failed write leaves the old file.
  fs::path target(path);
  TRY(write_atomic(target, *body, CreateParents::no));
  std::string name = file_name_text(target);
  remove_stale_temporaries(
      target.parent_path().empty() ? fs::path(".") : target.parent_path(),
      [&name](std::string_view leftover) { return leftover == name; }, fs::file_time_type::clock::now());
  return {};
}

}  // namespace quorvel::storage
