// The on-disk form of project.json: two-blank indentation, keys in byte
// order, minimal string escaping and shortest round-trip numbers, so the same
// document is always written to the same bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/command.hpp"

namespace quorvel::storage {

// Receives printed text in blocks of about a mebibyte; a failure stops the
// printing and is passed on.
using TextSink = std::function<Status(std::string_view block)>;

// Prints `value` to `sink` in blocks, without a newline after the last
// bracket. A value nested deeper than MAX_JSON_DEPTH is refused before
// anything is printed beyond that level.
Status write_pretty_json(const Json& value, const TextSink& sink);

// `value` pretty-printed as one text (see write_pretty_json).
Result<std::string> pretty_json_text(const Json& value);

// `value` pretty-printed; only for values known to be shallow.
std::string to_pretty_json(const Json& value);

}  // namespace quorvel::storage
