// Copies the older generation's data folders ("com.tallyra.app") to the
// folders of the current identifier, once, without touching the old ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace quorvel::legacy {

// One folder to carry over: `old_dir` is copied to `new_dir`.
struct DirPair {
  std::filesystem::path old_dir;
  std::filesystem::path new_dir;
};

// Runs once at start-up; never fails (failures are printed to standard error).
void migrate_data_dirs(const std::string& identifier);

// The folders to carry over for `identifier`, in order; `executable` is the
// running program's path (a plain run is keyed by its file name).
std::vector<DirPair> data_dir_pairs(const std::string& identifier,
                                    const std::optional<std::filesystem::path>& executable);
std::vector<DirPair> data_dir_pairs(const std::string& identifier);

// Copies the regular files and folders of `source` into `target` (created
// when missing), with their permissions; other entries, symbolic links
// among them, are skipped. Stops at the first failure.
Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quorvel::legacy
