// The user's folders, resolved the XDG way (the macOS port swaps this file):
// home, Documents, application data and cache.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvel::platform {

std::optional<std::filesystem::path> home_dir();
// XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
std::optional<std::filesystem::path> documents_dir();
// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> data_home();
// $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> cache_home();
// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> config_home();

}  // namespace quorvel::platform
