// The request helpers of the byte-body media commands (RAW development and
// local segmentation): the body, and optional "x-" headers that never fail.
#pragma once

#include <optional>
#include <string>

#include "lib/command.hpp"

namespace quorvel::media {

// The body bytes, or "Se esperaba un cuerpo binario" for a JSON call.
Result<const Bytes*> body(const Call& call);

// The decoded value of header `name`; nothing when it is missing or holds a
// character outside visible ASCII and tab.
std::optional<std::string> header(const Call& call, const std::string& name);

}  // namespace quorvel::media
