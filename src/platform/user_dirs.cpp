/*
 * Resolves each folder from the environment first and falls back to a fixed place below the home
 * folder, which itself comes from HOME or else from the user database. Documents is the exception:
 * it is looked up in a file of the configuration folder. An empty optional means that no home
 * folder was found to build on.
 */
#include "platform/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all count as missing.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> under_home(const char* relative) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / relative;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return fs::path(entry->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> config_home() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
  return under_home(".config");
}

std::optional<fs::path> data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  return under_home(".local/share");
}

std::optional<fs::path> cache_home() {
  if (auto dir = absolute_env("XDG_CACHE_HOME")) return dir;
  return under_home(".cache");
}

std::optional<fs::path> documents_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto config = config_home()) {
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
      if (line.rfind(key, 0) != 0) continue;
      std::string value = line.substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // Only a leading $HOME is expanded: with the home /home/u, "$HOME/Docs" becomes
      // /home/u/Docs. A line that is refused below doesn't end the search; a later one may still
      // match.
      if (value.rfind("$HOME", 0) == 0) value = home->string() + value.substr(5);
      // A Documents entry equal to the home folder means "not set".
      if (!value.empty() && value[0] == '/' && fs::path(value) != *home) return fs::path(value);
    }
  }
  return *home / "Documents";
}

}  // namespace quorvel::platform
