#include "media/local_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <filesystem>

#include "storage/store.hpp"
#include "storage/text.hpp"

namespace quorvel::media {

namespace {

constexpr std::array<std::string_view, 19> ACCEPTED = {"pdf",  "png", "jpg", "jpeg", "tif", "tiff", "bmp",
                                                       "webp", "raw", "dng", "cr2",  "nef", "arw",  "orf",
                                                       "rw2",  "raf", "pef", "srw",  "nrw"};

}  // namespace

std::string path_extension(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().native();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = storage::utf8_lossy(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

namespace {

Status check_name(const std::string& path) {
  // The system would read the path only up to a NUL, whatever followed it.
  if (path.find('\0') != std::string::npos) return fail("La ruta del archivo no es válida");
  std::string extension = path_extension(path);
  if (extension.empty() || std::find(ACCEPTED.begin(), ACCEPTED.end(), extension) == ACCEPTED.end())
    return fail("Tipo de archivo no admitido");
  return {};
}

// A picked path that leads nowhere now (the file or one of its folders was
// moved or deleted) is said in words; other failures keep the system's text.
Status check_present(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return fail(MISSING_FILE_TEXT);
  return {};
}

}  // namespace

Result<Bytes> read_local_file(const std::string& path) {
  TRY(check_name(path));
  TRY(check_present(path));
  return storage::read_regular_file(path, LOCAL_FILE_LIMIT);
}

Result<storage::OpenFile> open_local_file(const std::string& path) {
  TRY(check_name(path));
  TRY(check_present(path));
  return storage::open_regular_file(path, LOCAL_FILE_LIMIT);
}

Status check_local_file(const std::string& path) {
  TRY(check_name(path));
  TRY(check_present(path));
  return storage::check_regular_file(path, LOCAL_FILE_LIMIT);
}

}  // namespace quorvel::media
