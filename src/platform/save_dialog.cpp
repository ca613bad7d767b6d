#include "platform/save_dialog.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/user_dirs.hpp"

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

fs::path save_dialog_folder(const std::string& default_path) {
  fs::path given(default_path);
  if (given.is_absolute() && given.has_parent_path() && is_folder(given.parent_path())) return given.parent_path();
  for (const auto& folder : {documents_dir(), home_dir()}) {
    if (folder && is_folder(*folder)) return *folder;
  }
  return {};
}

std::string with_extension(const std::string& path, const std::vector<std::string>& extensions) {
  if (extensions.empty() || std::find(extensions.begin(), extensions.end(), "*") != extensions.end()) return path;
  std::string name = fs::path(path).filename().string();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    std::string extension = lower(name.substr(dot + 1));
    for (const auto& wanted : extensions)
      if (lower(wanted) == extension) return path;
  }
  return path + "." + extensions.front();
}

}  // namespace quorvel::platform
