// Project archives (".kelpa"): a ZIP file with project.json and the docs
// folder deflated and the images stored, to carry a project to another
// computer. Import always makes a new project folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lib/command.hpp"
#include "storage/store.hpp"

namespace quorvel::storage {

// Bounds of what an import reads, so a hostile archive can't fill the disk.
struct ImportLimits {
  std::uint64_t entries = 50000;
  std::uint64_t file_bytes = 1ULL << 30;          // one extracted file
  std::uint64_t project_json_bytes = 1ULL << 29;  // project.json
  std::uint64_t total_bytes = 1ULL << 36;         // every extracted file together
  // Told of each extracted file and folder once it is flushed to disk (for
  // tests that watch the order of flushes and the rename).
  std::function<void(const fs::path&)> on_flushed;
};

// Writes the archive of project `id` to `dest` through a sibling temporary
// file, so a failed export leaves an earlier file at `dest` as it was.
// Symbolic links in the project folder are never followed.
Status export_project(const std::string& root, const std::string& id, const std::string& dest);

// Extracts the archive `src` into the new folder root/‹new_id› and answers
// its project document (project.json itself is not written). The folder
// appears complete or not at all: every extracted file and folder is
// flushed to disk before it is renamed into place, then the projects folder.
Result<Json> import_project(const std::string& root, const std::string& src, const std::string& new_id,
                            const ImportLimits& limits = {});

// Extracts the images and documents of the archive `src` into `destination`
// and answers the parsed project.json.
Result<Json> import_into(const fs::path& destination, const fs::path& src, const ImportLimits& limits);

}  // namespace quorvel::storage
