// Camera RAW development: the bytes of a RAW file in, an 8-bit sRGB PNG of
// the whole picture (orientation applied) out.
#pragma once

#include <string>

#include "lib/command.hpp"

namespace quorvel::media {

// The lower-case extension of the final component of `name` when it is a
// camera RAW extension, else "raw".
std::string raw_extension(const std::string& name);

// Develops `bytes` (a camera RAW file named `name`) at full size to PNG.
// Blocks for as long as the development takes; safe to run several at once.
Result<Bytes> decode_raw(const Bytes& bytes, const std::string& name);

}  // namespace quorvel::media
