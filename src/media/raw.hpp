// Camera RAW development: the bytes of a RAW file in, an 8-bit sRGB PNG of
// the whole picture (orientation applied) out.
#pragma once

#include <filesystem>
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

// Develops the camera RAW file at `path` at full size to PNG, reading it
// where it is. Blocks like decode_raw; safe to run several at once.
Result<Bytes> develop_raw_file(const std::string& path);

// Develops `bytes` (a camera RAW file named `name`) at full size to PNG.
// Blocks for as long as the development takes; safe to run several at once.
Result<Bytes> decode_raw(const Bytes& bytes, const std::string& name);

}  // namespace quorvel::media
