#include "storage/leftovers.hpp"

#include <signal.h>

#include <cctype>
#include <cerrno>
#include <charconv>

#include "storage/text.hpp"

namespace quorvel::storage {

namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool process_is_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The latest change of `path` itself (links not followed), or nothing.
std::optional<fs::file_time_type> changed_at(const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  auto time = fs::last_write_time(path, ec);
  if (ec) {
    // A dangling link has no time of its own through this call; treat it as old.
    return fs::file_time_type::min();
  }
  return time;
}

}  // namespace

std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  name.remove_prefix(1);
  // The archive library finishes an archive in "{path}.XXXXXX" first.
  if (name.size() > 7 && name[name.size() - 7] == '.') {
    std::string_view suffix = name.substr(name.size() - 6);
    bool random = true;
    for (char c : suffix)
      if (!std::isalnum(static_cast<unsigned char>(c))) random = false;
    if (random && name.substr(0, name.size() - 7).ends_with(".tmp")) name.remove_suffix(7);
  }
  if (!name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(4);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || !all_digits(name.substr(dot + 1))) return std::nullopt;
  name = name.substr(0, dot);
  dot = name.rfind('.');
  if (dot == std::string_view::npos || !all_digits(name.substr(dot + 1))) return std::nullopt;
  std::string_view pid_text = name.substr(dot + 1);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  std::string_view target = name.substr(0, dot);
  if (target.empty()) return std::nullopt;
  return TemporaryName{std::string(target), pid};
}

bool leftover_is_stale(pid_t pid, fs::file_time_type changed, fs::file_time_type now) {
  return changed <= now && now - changed > LEFTOVER_AGE && process_is_gone(pid);
}

void remove_stale_temporaries(const fs::path& folder, const std::function<bool(std::string_view target)>& wanted,
                              fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    auto temporary = parse_temporary_name(utf8_lossy(it->path().filename().native()));
    if (!temporary || !wanted(temporary->target)) continue;
    std::error_code kind;
    if (fs::is_directory(it->symlink_status(kind))) continue;
    auto changed = changed_at(it->path());
    if (!changed || !leftover_is_stale(temporary->pid, *changed, now)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

void remove_stale_staging(const fs::path& root, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    auto temporary = parse_temporary_name(utf8_lossy(it->path().filename().native()));
    if (!temporary) continue;
    std::error_code kind;
    if (!fs::is_directory(it->symlink_status(kind))) continue;
    // An import writes into images/ and docs/; their times count too.
    auto changed = changed_at(it->path());
    if (!changed) continue;
    for (const char* inner : {"images", "docs"}) {
      auto time = changed_at(it->path() / inner);
      if (time && *time > *changed) changed = time;
    }
    if (!leftover_is_stale(temporary->pid, *changed, now)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace quorvel::storage
