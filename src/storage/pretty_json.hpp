// The on-disk form of project.json: two-blank indentation, keys in byte
// order, minimal string escaping and shortest round-trip numbers, so the same
// document is always written to the same bytes.
#pragma once

#include <string>

#include "lib/command.hpp"

namespace quorvel::storage {

// `value` pretty-printed, without a newline after the last bracket.
std::string to_pretty_json(const Json& value);

}  // namespace quorvel::storage
