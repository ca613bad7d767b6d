/*
 * Packs a project folder into a zip archive and unpacks one into a new project folder. Both ways
 * build the result under a temporary name, flush it to disk and only then rename it, so the final
 * name never shows half-written work. Export streams images and documents through a libzip source
 * that refuses links. Import treats the archive's names and sizes as claims to check: names are
 * filtered and bytes are counted while they are unpacked. The project's JSON is not written by the
 * import but handed back to the caller.
 */
#include "storage/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "lib/json_input.hpp"
#include "storage/leftovers.hpp"
#include "storage/text.hpp"

namespace quorvel::storage {

namespace {

constexpr std::uint16_t DOS_TIME_MIDNIGHT = 0;
// DOS dates count years from 1980 in the bits from 9 up, the month in bits 5 to 8 and the day
// below: 0, 1 and 1 give 33.
constexpr std::uint16_t DOS_DATE_1980_01_01 = (0 << 9) | (1 << 5) | 1;
// Octal: the type bits of a regular file (0100000) plus the permissions rw-r--r--.
constexpr std::uint32_t REGULAR_FILE_0644 = 0100644;

// A libzip source that reads one regular file and refuses to follow a
// symbolic link put in its place, also between listing and reading.
struct NoFollowFile {
  // Allocated by add_folder and then owned by the libzip source, which deletes it through
  // ZIP_SOURCE_FREE. `fd` is -1 whenever the file is closed, and `error` keeps the last failure
  // until libzip asks for it with ZIP_SOURCE_ERROR.
  std::string path;
  std::uint64_t size = 0;
  int fd = -1;
  zip_error_t error{};
};

// libzip drives this with one command at a time, and reads the data only during zip_close, well
// after add_folder listed the file. That is why opening checks the file again. A failing command
// stores its reason in `error` and answers -1.
zip_int64_t no_follow_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* file = static_cast<NoFollowFile*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      // O_NOFOLLOW makes the open fail when the last part of the path is now a symbolic link.
      file->fd = ::open(file->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (file->fd < 0) {
        zip_error_set(&file->error, ZIP_ER_OPEN, errno);
        return -1;
      }
      struct stat info {};
      // Asks the open descriptor, not the path, so the file checked is the very one that will be
      // read.
      if (::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        zip_error_set(&file->error, ZIP_ER_OPEN, EINVAL);
        ::close(file->fd);
        file->fd = -1;
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_READ: {
      while (true) {
        ssize_t n = ::read(file->fd, data, length);
        // Fewer bytes than asked for are fine, and 0 tells libzip that the file has ended.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        zip_error_set(&file->error, ZIP_ER_READ, errno);
        return -1;
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (file->fd >= 0) ::close(file->fd);
      file->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // The size seen when the folder was listed, as libzip may ask before the file is open.
      st->size = file->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&file->error, data, length);
    case ZIP_SOURCE_FREE:
      // The source may be dropped while still open, as when an archive is given up midway. Nothing
      // may touch `file` after this command.
      if (file->fd >= 0) ::close(file->fd);
      zip_error_fini(&file->error);
      delete file;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // No seek command is offered, so libzip reads the file from front to back. The -1 ends the
      // argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&file->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Adds one entry with the fixed date and permissions of every archive entry.
Status add_entry(zip_t* archive, const std::string& name, zip_source_t* source, zip_int32_t method) {
  zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  // Only a successful add hands the source to the archive; after a failure it is still ours to
  // free.
  if (index < 0) {
    zip_source_free(source);
    return fail(zip_strerror(archive));
  }
  auto i = static_cast<zip_uint64_t>(index);
  // The file mode belongs in the upper 16 bits of the external attributes, hence the shift by 16,
  // and it counts only with the Unix system code beside it.
  if (zip_set_file_compression(archive, i, method, 0) != 0 ||
      zip_file_set_dostime(archive, i, DOS_TIME_MIDNIGHT, DOS_DATE_1980_01_01, 0) != 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, REGULAR_FILE_0644 << 16) != 0)
    return fail(zip_strerror(archive));
  return {};
}

// Adds every regular file of `folder` (not following links) as prefix+name.
Status add_folder(zip_t* archive, const fs::path& folder, const std::string& prefix, zip_int32_t method) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(folder, ec);
  // A project without this folder is normal and adds nothing. A link in the folder's place is
  // treated the same way, since symlink_status doesn't follow it.
  if (ec == std::errc::no_such_file_or_directory || (!ec && !fs::is_directory(status))) return {};
  if (ec) return fail(err(ec));
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(err(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat info {};
    // lstat describes a link itself, so links fail the regular-file test below, as subfolders do.
    // An entry that can't be examined stops the whole export rather than being left out silently.
    if (::lstat(it->path().c_str(), &info) != 0) return fail(err_errno(errno));
    if (!S_ISREG(info.st_mode)) continue;
    auto* file = new NoFollowFile{it->path().string(), static_cast<std::uint64_t>(info.st_size)};
    zip_error_init(&file->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(no_follow_callback, file, &error);
    if (source == nullptr) {
      // No source was made, so no ZIP_SOURCE_FREE will come and the file must be deleted here.
      delete file;
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return fail(text);
    }
    TRY(add_entry(archive, prefix + file_name_text(it->path()), source, method));
  }
  // A failed increment can end the loop just like the last entry does; without this check a partly
  // read folder would pass for a complete one.
  if (ec) return fail(err(ec));
  return {};
}

// Works for folders too: flushing a folder makes the names in it durable, which flushing a file
// doesn't promise.
Status fsync_path(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(err_errno(errno));
  int result = ::fsync(fd);
  // Kept before close, which may change errno.
  int saved = errno;
  ::close(fd);
  if (result != 0) return fail(err_errno(saved));
  return {};
}

Status build_archive(zip_t* archive, const fs::path& folder) {
  // project.json is read now; images and documents are streamed at the end.
  TRY_ASSIGN(Bytes document, read_file_bytes(folder / "project.json", Links::refuse));
  // libzip will release this copy with free, so it has to come from malloc. Asking for at least
  // one byte means that null can only stand for a lack of memory.
  void* copy = std::malloc(document.empty() ? 1 : document.size());
  if (copy == nullptr) return fail(err_errno(ENOMEM));
  std::memcpy(copy, document.data(), document.size());
  // The final 1 hands the copy to the source. When no source is made, the copy stays ours and is
  // freed below.
  zip_source_t* source = zip_source_buffer(archive, copy, document.size(), 1);
  if (source == nullptr) {
    std::free(copy);
    return fail(zip_strerror(archive));
  }
  TRY(add_entry(archive, "project.json", source, ZIP_CM_DEFLATE));
  // PNG data is already compressed, so images are stored as they are; JSON and documents are
  // deflated.
  TRY(add_folder(archive, folder / "images", "images/", ZIP_CM_STORE));
  TRY(add_folder(archive, folder / "docs", "docs/", ZIP_CM_DEFLATE));
  return {};
}

// A name is taken only as a plain relative path that stays inside the
// archive's folder.
bool safe_entry_name(const std::string& name) {
  // Checks part by part: "docs/../x" is refused for its middle part, while "a..b" passes because
  // only a whole part equal to ".." counts. A name ending in "/" yields one last empty part, which
  // is harmless.
  if (name.empty() || name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The target inside `destination` of an archive entry, or nothing when the
// entry is not an image or document of the project.
std::optional<fs::path> entry_target(const fs::path& destination, const std::string& name) {
  // The folder in the result comes from this table, and the entry supplies just the file name,
  // whose stem must pass valid_id. So "images/ab.png" becomes images/ab.png below the destination
  // if "ab" is a valid id, while "images/ab.txt" and "project.json" give nothing.
  struct Kind {
    std::string_view prefix;
    std::string_view extension;
    const char* folder;
  };
  static constexpr Kind KINDS[] = {{"images/", ".png", "images"}, {"docs/", ".pdf", "docs"}};
  for (const Kind& kind : KINDS) {
    if (name.rfind(kind.prefix, 0) != 0) continue;
    std::string rest = name.substr(kind.prefix.size());
    if (!ends_with(rest, kind.extension)) return std::nullopt;
    if (!valid_id(rest.substr(0, rest.size() - kind.extension.size()))) return std::nullopt;
    return destination / kind.folder / rest;
  }
  return std::nullopt;
}

// Discarding never writes: an export that is given up leaves no archive behind, and a reader
// simply closes.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Reads at most `limit` bytes of `file` into `sink`; answers how many.
template <class Sink>
Result<std::uint64_t> read_bounded(zip_file_t* file, std::uint64_t limit, Sink sink) {
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  while (total < limit) {
    // With a limit of 100000 the first read asks for 65536 bytes and the next for at most 34464.
    // An answer equal to `limit` doesn't tell whether more follows, so callers pass their real
    // limit plus one.
    std::uint64_t want = std::min<std::uint64_t>(buffer.size(), limit - total);
    zip_int64_t n = zip_fread(file, buffer.data(), want);
    if (n < 0) return fail(zip_file_strerror(file));
    if (n == 0) break;
    TRY(sink(buffer.data(), static_cast<size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

// One write may take only part of the data, so this goes on from where it stopped until nothing is
// left.
Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err_errno(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Writes the entry to `target` and flushes it to disk.
Result<std::uint64_t> extract_entry(zip_file_t* entry, const fs::path& target, std::uint64_t limit,
                                    const ImportLimits& limits) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(err(ec));
  // When two entries have the same name, the later one replaces the content of the earlier one. A
  // link at the target is refused.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(err_errno(errno));
  // The first failure is the one reported: a flush is tried only after a full copy, and close
  // always runs but its error counts only when all went well before it.
  auto copied = read_bounded(entry, limit, [fd](const char* data, size_t size) { return write_all(fd, data, size); });
  if (copied && ::fsync(fd) != 0) copied = fail(err_errno(errno));
  if (::close(fd) != 0 && copied) return fail(err_errno(errno));
  if (copied && limits.on_flushed) limits.on_flushed(target);
  return copied;
}

// Flushes every folder below `top` and `top` itself (their entries: the
// names of the extracted files), deepest first.
Status flush_folders(const fs::path& top, const ImportLimits& limits) {
  std::vector<fs::path> folders{top};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    // Links to folders are left out, so the flush stays inside `top`.
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  }
  if (ec) return fail(err(ec));
  // The number of path parts is the depth: for a/b and a/b/images these are 2 and 3, so images
  // comes first and `top` last.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const fs::path& folder : folders) {
    TRY(fsync_path(folder));
    if (limits.on_flushed) limits.on_flushed(folder);
  }
  return {};
}

}  // namespace

Status export_project(const std::string& root, const std::string& id, const std::string& dest_text) {
  // Comes before the id is joined to a path, so no unchecked text becomes part of a folder name.
  TRY(valid_id(id));
  fs::path folder = fs::path(root) / id;
  fs::path dest(dest_text);
  fs::path tmp = temporary_path_for(dest);
  int error_code = 0;
  zip_t* raw = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
  if (raw == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  ZipArchive archive(raw);
  Status built = build_archive(raw, folder);
  // libzip writes the file only in zip_close, so there is no temporary to unlink here; the archive
  // object just discards what was collected.
  if (!built) return built;
  // This is where the files are really read and compressed, so a link swapped in or a read error
  // shows up here. On failure the archive still belongs to `archive`, which discards it on return.
  if (zip_close(raw) != 0) {
    std::string text = zip_strerror(raw);
    ::unlink(tmp.c_str());
    return fail(text);
  }
  // A successful zip_close has already freed the archive; without the release it would be freed
  // twice.
  archive.release();
  // The content goes to disk before the rename. In the other order, a power cut could leave the
  // final name on an incomplete file.
  Status done = fsync_path(tmp);
  if (done && ::rename(tmp.c_str(), dest.c_str()) != 0) done = fail(err_errno(errno));
  if (!done) {
    ::unlink(tmp.c_str());
    return done;
  }
  // A bare file name has an empty parent, which stands for the current folder. The result of
  // flushing it is dropped: the archive is already in place.
  fs::path dest_folder = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
  (void)fsync_path(dest_folder);
  // Leftovers of interrupted exports: of this archive, or of any other one.
  std::string name = file_name_text(dest);
  remove_stale_temporaries(
      dest_folder, [&name](std::string_view leftover) { return leftover == name || leftover.ends_with(".kelpa"); },
      fs::file_time_type::clock::now());
  return {};
}

Result<Json> import_into(const fs::path& destination, const fs::path& src, const ImportLimits& limits) {
  int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(err_errno(errno));
  int error_code = 0;
  // On success libzip takes over the descriptor and closes it with the archive; only a failure
  // leaves it to us.
  zip_t* raw = zip_fdopen(fd, ZIP_RDONLY, &error_code);
  if (raw == nullptr) {
    ::close(fd);
    return fail("El archivo no es un proyecto válido");
  }
  ZipArchive archive(raw);

  zip_int64_t count = zip_get_num_entries(raw, 0);
  if (count < 0) return fail("El archivo no es un proyecto válido");
  // Checked before any entry is unpacked, so a huge list costs no further work.
  if (static_cast<std::uint64_t>(count) > limits.entries)
    return fail("El archivo tiene demasiadas entradas (" + std::to_string(count) +
                "); no parece un proyecto de Quorvel");

  zip_int64_t index = zip_name_locate(raw, "project.json", ZIP_FL_ENC_RAW);
  ZipFile document_entry(index < 0 ? nullptr : zip_fopen_index(raw, static_cast<zip_uint64_t>(index), 0));
  if (!document_entry) return fail("El archivo no contiene project.json");
  std::string text;
  // One byte over the limit is enough to notice an oversized document: with a limit of 10,
  // anything longer yields 11 and is refused, while exactly 10 passes. The size stated in the
  // archive is not relied on.
  TRY_ASSIGN(std::uint64_t size, read_bounded(document_entry.get(), limits.project_json_bytes + 1,
                                              [&text](const char* data, size_t n) -> Status {
                                                text.append(data, n);
                                                return {};
                                              }));
  document_entry.reset();
  if (size > limits.project_json_bytes) return fail("project.json es demasiado grande");
  auto parsed = parse_json(text);
  // Gives the memory of the text back before the files are unpacked.
  text = std::string();
  if (!parsed) return fail("project.json dañado: " + parsed.error());
  Json document = std::move(parsed).value();
  if (!document.is_object()) return fail("project.json dañado: no contiene un objeto JSON");
  auto version = document.find("schemaVersion");
  // A missing version, or one that isn't a whole number, doesn't count as newer. Unsigned values
  // are compared as such first, because one beyond the signed range, like 2^63, would turn
  // negative in the second test.
  bool newer = version != document.end() &&
               ((version->is_number_unsigned() && version->get<std::uint64_t>() >= 2) ||
                (version->is_number_integer() && version->get<std::int64_t>() >= 2));
  if (newer)
    return fail("Este proyecto se creó con una versión más nueva de Quorvel. Actualizá la app para importarlo.");

  std::error_code ec;
  // Made even when the archive holds no images; the docs folder appears only with its first
  // document.
  fs::create_directories(destination / "images", ec);
  if (ec) return fail(err(ec));

  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto entry_index = static_cast<zip_uint64_t>(i);
    // Every entry is opened, also one that is then skipped: an entry the
    // reader can't open (encrypted, an unknown method) stops the import.
    ZipFile entry(zip_fopen_index(raw, entry_index, 0));
    if (!entry) return fail(zip_strerror(raw));
    const char* raw_name = zip_get_name(raw, entry_index, ZIP_FL_ENC_RAW);
    if (raw_name == nullptr) return fail(zip_strerror(raw));
    std::string name = utf8_lossy(raw_name);
    // Turned before the name is checked, so "..\x" is seen as "../x" and skipped, and
    // "images\a.png" is accepted as an image.
    for (char& c : name)
      if (c == '\\') c = '/';
    if (!safe_entry_name(name)) continue;
    auto target = entry_target(destination, name);
    if (!target) continue;
    // Again one byte more than allowed, so a file that is too large can be told from one that just
    // fits.
    TRY_ASSIGN(std::uint64_t copied, extract_entry(entry.get(), *target, limits.file_bytes + 1, limits));
    if (copied > limits.file_bytes)
      return fail("«" + name + "» es demasiado grande (más de " + std::to_string(limits.file_bytes / 1048576) + " MB)");
    // Counts bytes really unpacked, also those of an entry that a later one replaces. Checked
    // after each file, the total can pass its limit by no more than one file.
    total += copied;
    if (total > limits.total_bytes)
      return fail("El proyecto descomprimido ocupa más de " + std::to_string(limits.total_bytes / 1073741824) +
                  " GB; no se importó");
  }
  return document;
}

Result<Json> import_project(const std::string& root, const std::string& src, const std::string& new_id,
                            const ImportLimits& limits) {
  TRY(valid_id(new_id));
  fs::path destination = fs::path(root) / new_id;
  std::error_code ec;
  (void)fs::symlink_status(destination, ec);
  // No error means that something has this name, even a link that leads nowhere, since
  // symlink_status looks at the link itself.
  if (!ec) return fail("Ya existe una carpeta con ese identificador");
  if (ec != std::errc::no_such_file_or_directory) return fail(err(ec));

  // Extract beside the final folder and rename it into place at the end, so
  // a failed or interrupted import never leaves a half project behind.
  fs::create_directories(root, ec);
  if (ec) return fail(err(ec));
  fs::path staging = temporary_path_for(destination);
  fs::create_directory(staging, ec);
  if (ec) return fail(err(ec));
  auto remove_staging = [&staging] {
    // Errors of the cleanup are ignored, so that the caller gets the reason the import failed.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  auto document = import_into(staging, src, limits);
  // The files are on disk before their folder gets its final name: an
  // interrupted import never shows a project whose images were not written.
  if (document) {
    Status flushed = flush_folders(staging, limits);
    // Turned into a failed document so that one branch below cleans up after both kinds of
    // failure.
    if (!flushed) document = fail(flushed.error());
  }
  if (!document) {
    remove_staging();
    return document;
  }
  // The name may have been taken since the check at the top. RENAME_NOREPLACE makes the kernel
  // refuse in that case, where a plain rename would replace an empty folder.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
    // Removing the staging folder may change errno, so it is saved first.
    int saved = errno;
    remove_staging();
    if (saved == EEXIST) return fail("Ya existe una carpeta con ese identificador");
    return fail(err_errno(saved));
  }
  // The rename itself; as with an export, a projects folder that can't be
  // flushed does not undo an import that is already in place.
  if (fsync_path(fs::path(root)) && limits.on_flushed) limits.on_flushed(fs::path(root));
  return document;
}

}  // namespace quorvel::storage
