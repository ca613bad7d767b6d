// The building blocks of the project folder store: the identifier rule, the
// request helpers of byte-body commands, failure texts, the atomic file
// write, the rolling backup of project.json and its tolerant reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "lib/command.hpp"
#include "lib/result.hpp"
#include "lib/text.hpp"

namespace quorvel::storage {

namespace fs = std::filesystem;

// A backup younger than this (or exactly this old) is left alone.
inline constexpr std::chrono::seconds BACKUP_INTERVAL{600};

// Refuses anything but 1 to 64 ASCII letters, digits, "-" and "_" with
// "Identificador inválido: {id}".
Status valid_id(const std::string& id);

// The decoded value of the required header `name` of a byte-body `call`.
Result<std::string> header(const Call& call, const std::string& name);

// The byte body of `call`, or "Se esperaba un cuerpo binario".
Result<const Bytes*> raw_body(const Call& call);

// The display text of a system failure: its description and " (os error N)".
using text::err;
using text::err_errno;

enum class CreateParents { yes, no };
// Whether a write is flushed to the disk before it counts as done: a
// cache's file, made again if lost, need not wait for the disk.
enum class Durable { yes, no };

// Writes `bytes` to `target` through a sibling temporary file that is flushed
// and renamed over the target, then flushes the folder, so a reader sees the
// old file or the new one, never a part. With CreateParents::yes the missing
// folders above the target are created first. With Durable::no nothing is
// flushed: a reader still never sees a part, but a crash may lose the file.
Status write_atomic(const fs::path& target, const void* data, size_t size, CreateParents parents = CreateParents::yes,
                    Durable durable = Durable::yes);
Status write_atomic(const fs::path& target, const std::string& bytes, CreateParents parents = CreateParents::yes);
Status write_atomic(const fs::path& target, const Bytes& bytes, CreateParents parents = CreateParents::yes,
                    Durable durable = Durable::yes);

// Receives the content of a file in blocks; a failure ends the write.
using BlockWriter = std::function<Status(const void* data, size_t size)>;

// write_atomic of content that `produce` hands to its writer in blocks, so
// a large file is never held in memory whole.
Status write_atomic_streamed(const fs::path& target, const std::function<Status(const BlockWriter&)>& produce,
                             CreateParents parents = CreateParents::yes, Durable durable = Durable::yes);

// Refuses to write into or delete from `folder` (a project folder or one of
// its sub-folders) when a symbolic link leads it out of the projects folder
// `root`. Links that stay inside `root` are fine.
Status inside_projects_folder(const std::string& root, const fs::path& folder);

// The path of the transient file of an atomic write of `target`.
fs::path temporary_path_for(const fs::path& target);

// Copies `folder`/project.json to project.json.bak when the backup is
// missing, older than BACKUP_INTERVAL at `now`, or dated in the future, and
// only when project.json parses as JSON. Never fails.
void refresh_backup(const fs::path& folder, fs::file_time_type now);

// The project.json of `folder` as an object; when it can't be read, parsed
// or is no object (a JSON null counts as an empty one), the
// backup with "_recovered" set; else the "dañado" message.
Result<Json> load_project_file(const fs::path& folder);

// A project value with `id` (and nothing else) set: a JSON null becomes an
// object; arrays, texts, numbers and booleans are refused. The readers' own
// marks ("_broken", "_recovered") are never taken from a stored document.
Result<Json> as_project_object(Json value);

// Whether `key` is one of the marks the readers add to what they answer.
bool is_reader_mark(std::string_view key);

// root/‹project›/docs/‹doc›.pdf; the document id is checked first.
Result<fs::path> doc_path(const std::string& root, const std::string& project, const std::string& doc);
// root/‹project›/images/‹image›.png; the image id is checked first.
Result<fs::path> image_path(const std::string& root, const std::string& project, const std::string& image);

enum class Links { follow, refuse };

// The whole content of `path`, or the system's failure text. With
// Links::refuse a symbolic link in place of the file is a failure.
Result<Bytes> read_file_bytes(const fs::path& path, Links links = Links::follow);

// The content of the regular file `path`, at most `limit` bytes. Devices,
// pipes and folders are refused without reading (a pipe is not waited on);
// a larger file fails with "«{name}» es demasiado grande (más de {mb} MB)".
Result<Bytes> read_regular_file(const fs::path& path, std::uint64_t limit);

// A regular file left open for reading where its bytes lie (pread at any
// offset, from several threads at once), closed with its holder.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// read_regular_file's checks and failures without reading: for a large
// file that its reader takes piece by piece, never holding it whole.
Result<OpenFile> open_regular_file(const fs::path& path, std::uint64_t limit);

// What read_regular_file would refuse before reading: a path that is not a
// plain file, or one larger than `limit` bytes.
Status check_regular_file(const fs::path& path, std::uint64_t limit);

// `path`'s file name as text (invalid UTF-8 replaced).
std::string file_name_text(const fs::path& path);

}  // namespace quorvel::storage
