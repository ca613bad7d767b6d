#include "legacy/migration.hpp"

#include <cstdio>
#include <system_error>

#include "platform/user_dirs.hpp"

namespace quorvel::legacy {

namespace fs = std::filesystem;

namespace {

constexpr const char* OLD_IDENTIFIER = "com.tallyra.app";
constexpr const char* OLD_PROGRAM_NAME = "tallyra";

std::string error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80                   ? 1
               : (c >= 0xC2 && c <= 0xDF) ? 2
               : (c >= 0xE0 && c <= 0xEF) ? 3
               : (c >= 0xF0 && c <= 0xF4) ? 4
                                          : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void report(const DirPair& pair, const std::string& error) {
  std::fprintf(stderr, "No se pudo migrar %s → %s: %s\n", pair.old_dir.c_str(), pair.new_dir.c_str(), error.c_str());
}

void migrate_pair(const DirPair& pair) {
  std::error_code ec;
  if (!fs::is_directory(pair.old_dir, ec) || exists_no_follow(pair.new_dir)) return;
  fs::path temporary = pair.new_dir.parent_path() / ("." + pair.new_dir.filename().string() + ".migrando");
  // A leftover of an interrupted start: the copy starts again.
  if (exists_no_follow(temporary)) {
    fs::remove_all(temporary, ec);
    if (ec) {
      report(pair, error_text(ec));
      return;
    }
  }
  Status copied = copy_dir(pair.old_dir, temporary);
  if (copied) {
    fs::rename(temporary, pair.new_dir, ec);
    if (ec) copied = fail(error_text(ec));
  }
  if (!copied) {
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    report(pair, copied.error());
  }
}

}  // namespace

// The older generation kept its data in the macOS folders
// ~/Library/Application Support/<id> (application data) and
// ~/Library/WebKit/<id> (the web view's own folder). On Linux they map to the
// XDG folders the shell uses for the same things:
//   Application Support/<id> -> $XDG_DATA_HOME/<id>: the application data,
//     and also the web view's website data (localStorage, IndexedDB), since
//     the shell gives WebKitGTK base-data-directory = $XDG_DATA_HOME/<id>;
//   WebKit/<id> -> $XDG_CACHE_HOME/<id>: the web view's cache folder
//     (base-cache-directory);
//   WebKit/tallyra (a run outside an application bundle, keyed by the
//     program's name) -> $XDG_CACHE_HOME/<program name>.
std::vector<DirPair> data_dir_pairs(const std::string& identifier, const std::optional<fs::path>& executable) {
  std::vector<DirPair> pairs;
  auto cache = platform::cache_home();
  auto data = platform::data_home();
  if (cache) pairs.push_back({*cache / OLD_IDENTIFIER, *cache / identifier});
  if (data) pairs.push_back({*data / OLD_IDENTIFIER, *data / identifier});
  if (cache && executable && executable->string().find(".app/Contents/MacOS") == std::string::npos) {
    std::string stem = executable->stem().string();
    if (!stem.empty() && valid_utf8(stem) && stem != OLD_PROGRAM_NAME)
      pairs.push_back({*cache / OLD_PROGRAM_NAME, *cache / stem});
  }
  return pairs;
}

std::vector<DirPair> data_dir_pairs(const std::string& identifier) {
  std::error_code ec;
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  return data_dir_pairs(identifier, ec ? std::nullopt : std::optional<fs::path>(executable));
}

void migrate_data_dirs(const std::string& identifier) {
  if (identifier == OLD_IDENTIFIER) return;
  for (const DirPair& pair : data_dir_pairs(identifier)) migrate_pair(pair);
}

Status copy_dir(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(error_text(ec));
  fs::directory_iterator it(source, ec);
  if (ec) return fail(error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::file_status status = it->symlink_status(ec);
    if (ec) return fail(error_text(ec));
    fs::path destination = target / it->path().filename();
    if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), destination, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail(error_text(ec));
    } else if (fs::is_directory(status)) {
      TRY(copy_dir(it->path(), destination));
    }
  }
  if (ec) return fail(error_text(ec));
  return {};
}

}  // namespace quorvel::legacy
