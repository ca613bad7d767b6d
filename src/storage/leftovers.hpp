// Removal of the program's own leftovers: the temporary files of atomic
// writes and the staging folders of imports that an interrupted process
// (a crash, a kill, a power cut) never renamed into place. Only names of the
// program's own pattern are touched, and only when they are older than
// LEFTOVER_AGE and the process named in them no longer runs, so an operation
// that is still going on (here or in another instance) is never disturbed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::storage {

namespace fs = std::filesystem;

inline constexpr std::chrono::minutes LEFTOVER_AGE{10};

// What a temporary name of write_atomic tells: the name of the target it was
// written for and the process that wrote it.
struct TemporaryName {
  std::string target;
  pid_t pid = 0;
};

// Reads ".{target}.{pid}.{seq}.tmp", also with the six-character suffix that
// the archive library adds to a file it finishes (".tmp.AbC123"); nothing
// for any other name.
std::optional<TemporaryName> parse_temporary_name(std::string_view name);

// Whether a leftover written by `pid` whose last change was at `changed` may
// go at `now`.
bool leftover_is_stale(pid_t pid, fs::file_time_type changed, fs::file_time_type now);

// Removes the stale temporary files in `folder` whose target name passes
// `wanted`. Failures are ignored: a leftover stays until the next try.
void remove_stale_temporaries(const fs::path& folder, const std::function<bool(std::string_view target)>& wanted,
                              fs::file_time_type now);

// Removes the stale staging folders of imports in the projects folder `root`.
void remove_stale_staging(const fs::path& root, fs::file_time_type now);

}  // namespace quorvel::storage
