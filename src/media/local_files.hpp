// Reading a file that the user picked in the open dialog.
#pragma once

#include <cstdint>
#include <string>

#include "lib/command.hpp"
#include "storage/store.hpp"

namespace quorvel::media {

// The largest file read, the same as one file of a project archive.
inline constexpr std::uint64_t LOCAL_FILE_LIMIT = 1073741824;

// The lower-case extension of the final name of `path` (nothing when the
// name has no point, or only a leading one).
std::string path_extension(const std::string& path);

// Said of a picked file that is no longer where it was picked.
inline constexpr const char* MISSING_FILE_TEXT = "No se encontró el archivo (se movió o se borró)";

// The bytes of `path` when its extension is on the list of importable
// files (PDF, raster images, camera RAW), else "Tipo de archivo no admitido";
// MISSING_FILE_TEXT when nothing is at `path` any more.
Result<Bytes> read_local_file(const std::string& path);

// read_local_file's checks and failures, the file left open to be read
// piece by piece where it lies.
Result<storage::OpenFile> open_local_file(const std::string& path);

// What read_local_file would refuse, without reading the file: for files
// that a library opens by their path.
Status check_local_file(const std::string& path);

}  // namespace quorvel::media
