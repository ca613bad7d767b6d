// Camera RAW development: the bytes of a RAW file in, an 8-bit sRGB PNG of
// the whole picture (orientation applied) out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lib/command.hpp"

namespace quorvel::media {

// The lower-case extension of the final component of `name` when it is a
// camera RAW extension, else "raw".
std::string raw_extension(const std::string& name);

// Removes the development folders in the temporary folder `temp` that an
// interrupted development left behind (older than storage::LEFTOVER_AGE,
// and whose process is gone). Run once at start-up.
void remove_stale_raw_folders(const std::filesystem::path& temp, std::filesystem::file_time_type now);

// Develops the camera RAW file at `path` at full size to PNG in this
// process, reading it where it is. What the RAW developer process runs.
Result<Bytes> develop_raw_file(const std::string& path);

// Develops the camera RAW file at `path` as `develop_raw_file` does, in a
// developer process of its own (this program started again, see
// `run_raw_developer`): LibRaw parses files made to attack it, and a crash
// or a runaway there must end only that development. Blocks for as long as
// the development takes; safe to run several at once.
Result<Bytes> develop_raw_isolated(const std::string& path);

// Develops `bytes` (a camera RAW file named `name`) at full size to PNG, in
// a developer process as `develop_raw_isolated` does.
Result<Bytes> decode_raw(const Bytes& bytes, const std::string& name);

// When the arguments ask for a development ("--develop-raw IN OUT"),
// develops IN into the PNG OUT, or writes the refusal's text to OUT.error,
// and gives the exit status; otherwise nothing. Every program that develops
// RAW files calls it first thing in main().
std::optional<int> run_raw_developer(int argc, char** argv);

}  // namespace quorvel::media
