// What the native save dialog starts in and what it answers, apart from
// GTK: the folder it opens in, and the file name's extension.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::platform {

// The folder a save dialog opens in: the folder of `default_path` when it
// names one that exists (the page passes the folder last used for that kind
// of file), else the user's documents folder, else the home folder; empty
// when none of them exists.
std::filesystem::path save_dialog_folder(const std::string& default_path);

// `path` as the file to write: unchanged when its name ends in one of
// `extensions` (without dots, any case), else with ".<first extension>"
// added, so "proyecto" saved as a project archive becomes
// "proyecto.kelpa". Unchanged when `extensions` is empty or holds "*".
std::string with_extension(const std::string& path, const std::vector<std::string>& extensions);

}  // namespace quorvel::platform
