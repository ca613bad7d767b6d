#include "storage/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "lib/args.hpp"
#include "lib/json_input.hpp"
#include "storage/text.hpp"

namespace quorvel::storage {

namespace {

// Sequence number of temporary files, shared by every atomic write.
std::atomic<std::uint64_t> SEQ{0};

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Takes `fd` in place of the one held, which is closed.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Hands the descriptor over, no longer closed here.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the failure of the close itself.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

Status write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err_errno(errno));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Flushes the folder entry of a rename. File systems that can't flush a
// folder answer EINVAL; that is not a failure of the write.
Status sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(err_errno(errno));
  Fd guard(fd);
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) return fail(err_errno(errno));
  return {};
}

Result<Json> parse_json_bytes(const Bytes& bytes) {
  return parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Json> load_json_file(const fs::path& path) {
  TRY_ASSIGN(Bytes bytes, read_file_bytes(path));
  return parse_json_bytes(bytes);
}

}  // namespace

Status valid_id(const std::string& id) {
  bool ok = !id.empty() && id.size() <= 64;
  for (char c : id) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) ok = false;
  }
  if (!ok) return fail("Identificador inválido: " + id);
  return {};
}

Result<std::string> header(const Call& call, const std::string& name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end()) return fail("Falta el encabezado " + name);
  if (!visible_ascii(it->second)) return fail("failed to convert header to a str");
  return decode_form_text(it->second);
}

Result<const Bytes*> raw_body(const Call& call) { return byte_body(call); }

std::string file_name_text(const fs::path& path) { return utf8_lossy(path.filename().native()); }

namespace {

// `path` made absolute with its links resolved as far as it exists, without
// a trailing empty component.
Result<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return fail(err(ec));
  real = real.lexically_normal();
  if (real.filename().empty() && real.has_parent_path() && real != real.root_path()) real = real.parent_path();
  return real;
}

}  // namespace

Status inside_projects_folder(const std::string& root, const fs::path& folder) {
  TRY_ASSIGN(fs::path base, resolved(fs::path(root)));
  TRY_ASSIGN(fs::path real, resolved(folder));
  auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  if (b != base.end())
    return fail("La carpeta «" + utf8_lossy(folder.native()) +
                "» es un enlace que sale de la carpeta de proyectos; no se modificó nada");
  return {};
}

fs::path temporary_path_for(const fs::path& target) {
  std::uint64_t seq = SEQ.fetch_add(1);
  std::string name =
      "." + file_name_text(target) + "." + std::to_string(::getpid()) + "." + std::to_string(seq) + ".tmp";
  return target.parent_path() / name;
}

Status write_atomic(const fs::path& target, const void* data, size_t size, CreateParents parents, Durable durable) {
  return write_atomic_streamed(
      target, [data, size](const BlockWriter& write) { return write(data, size); }, parents, durable);
}

Status write_atomic_streamed(const fs::path& target, const std::function<Status(const BlockWriter&)>& produce,
                             CreateParents parents, Durable durable) {
  fs::path folder = target.parent_path();
  if (parents == CreateParents::yes && !folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(err(ec));
  }
  fs::path tmp = temporary_path_for(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(err_errno(errno));
  Fd file(fd);
  Status written = produce([fd](const void* data, size_t size) { return write_all(fd, data, size); });
  if (written && durable == Durable::yes && ::fsync(fd) != 0) written = fail(err_errno(errno));
  if (file.close() != 0 && written) written = fail(err_errno(errno));
  if (written && ::rename(tmp.c_str(), target.c_str()) != 0) written = fail(err_errno(errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  return durable == Durable::yes ? sync_folder(folder) : Status{};
}

Status write_atomic(const fs::path& target, const std::string& bytes, CreateParents parents) {
  return write_atomic(target, bytes.data(), bytes.size(), parents);
}

Status write_atomic(const fs::path& target, const Bytes& bytes, CreateParents parents, Durable durable) {
  return write_atomic(target, bytes.data(), bytes.size(), parents, durable);
}

void refresh_backup(const fs::path& folder, fs::file_time_type now) {
  fs::path backup = folder / "project.json.bak";
  std::error_code ec;
  auto written = fs::last_write_time(backup, ec);
  if (!ec && written <= now && now - written <= BACKUP_INTERVAL) return;
  auto bytes = read_file_bytes(folder / "project.json");
  if (!bytes) return;
  // A damaged document must never replace a good backup.
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (json_too_deep(text) || !Json::accept(text)) return;
  (void)write_atomic(backup, *bytes);
}

Result<Json> load_project_file(const fs::path& folder) {
  auto current = load_json_file(folder / "project.json");
  if (current) current = as_project_object(std::move(current).value());
  if (current) return std::move(current).value();
  auto backup = load_json_file(folder / "project.json.bak");
  if (backup) backup = as_project_object(std::move(backup).value());
  if (backup) {
    (*backup)["_recovered"] = true;
    return std::move(backup).value();
  }
  return fail("project.json dañado (" + current.error() + ") y sin copia de respaldo");
}

namespace {
constexpr std::array<std::string_view, 2> READER_MARKS = {"_broken", "_recovered"};
}  // namespace

bool is_reader_mark(std::string_view key) {
  return std::find(READER_MARKS.begin(), READER_MARKS.end(), key) != READER_MARKS.end();
}

Result<Json> as_project_object(Json value) {
  if (value.is_null()) return Json::object();
  if (!value.is_object()) return fail("project.json no contiene un objeto JSON");
  // A list entry marked "_broken" is shown as damaged and a "_recovered"
  // project warns that edits were lost: only the reader may say either.
  for (std::string_view mark : READER_MARKS) value.erase(std::string(mark));
  return value;
}

Result<fs::path> doc_path(const std::string& root, const std::string& project, const std::string& doc) {
  TRY(valid_id(doc));
  TRY(valid_id(project));
  return fs::path(root) / project / "docs" / (doc + ".pdf");
}

Result<fs::path> image_path(const std::string& root, const std::string& project, const std::string& image) {
  TRY(valid_id(image));
  TRY(valid_id(project));
  return fs::path(root) / project / "images" / (image + ".png");
}

namespace {

Failure too_large_file(const fs::path& path, std::uint64_t limit) {
  return fail("«" + file_name_text(path) + "» es demasiado grande (más de " + std::to_string(limit / 1048576) +
              " MB)");
}

Status regular_file_within(const fs::path& path, const struct stat& info, std::uint64_t limit) {
  if (!S_ISREG(info.st_mode)) return fail("«" + utf8_lossy(path.native()) + "» no es un archivo común");
  if (static_cast<std::uint64_t>(info.st_size) > limit) return too_large_file(path, limit);
  return {};
}

// Opens `path` for reading into `file` when it is a regular file of at
// most `limit` bytes (a pipe is not waited on); its size in `info`.
Status open_regular_file(const fs::path& path, std::uint64_t limit, Fd& file, struct stat& info) {
  file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return fail(err_errno(errno));
  if (::fstat(file.get(), &info) != 0) return fail(err_errno(errno));
  return regular_file_within(path, info, limit);
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OpenFile> open_regular_file(const fs::path& path, std::uint64_t limit) {
  Fd file(-1);
  struct stat info {};
  TRY(open_regular_file(path, limit, file, info));
  OpenFile out(file.get(), static_cast<std::uint64_t>(info.st_size));
  file.release();
  return out;
}

Status check_regular_file(const fs::path& path, std::uint64_t limit) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(err_errno(errno));
  return regular_file_within(path, info, limit);
}

Result<Bytes> read_regular_file(const fs::path& path, std::uint64_t limit) {
  Fd file(-1);
  struct stat info {};
  TRY(open_regular_file(path, limit, file, info));
  const int fd = file.get();
  auto too_large = [&] { return too_large_file(path, limit); };
  Bytes bytes(static_cast<size_t>(info.st_size));
  size_t filled = 0;
  while (true) {
    // The file may grow while it is read: one byte past the limit is enough
    // to tell. Whether it did is asked of a small block first, so a file that
    // kept its size is never copied into a larger buffer.
    if (filled == bytes.size()) {
      if (bytes.size() > limit) return too_large();
      std::uint8_t more[1 << 16];
      const ssize_t n = ::read(fd, more, sizeof more);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(err_errno(errno));
      }
      if (n == 0) break;
      bytes.insert(bytes.end(), more, more + n);
      filled = bytes.size();
      continue;
    }
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err_errno(errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > limit) return too_large();
  bytes.resize(filled);
  return bytes;
}

Result<Bytes> read_file_bytes(const fs::path& path, Links links) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0));
  if (fd < 0) return fail(err_errno(errno));
  Fd file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(err_errno(errno));
  Bytes bytes;
  if (S_ISREG(info.st_mode)) bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err_errno(errno));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

}  // namespace quorvel::storage
