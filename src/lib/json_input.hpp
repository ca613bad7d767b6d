// Reading JSON that comes from outside the program (page arguments, files on
// disk, archive entries, replies of servers). The JSON library parses any
// depth, but copying, comparing and printing a value recurse once per level,
// so a document nested tens of thousands of levels deep would overflow the
// stack later on. Every outside text is therefore refused above a fixed depth.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/command.hpp"

namespace quorvel {

// Deepest nesting of arrays and objects accepted from outside. Real
// documents stay below twenty levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// The failure text of a document nested deeper than MAX_JSON_DEPTH.
std::string json_too_deep_text();

// Whether `text` opens more than `limit` arrays or objects inside each other
// (brackets inside strings don't count). Says nothing about validity.
bool json_too_deep(std::string_view text, std::size_t limit = MAX_JSON_DEPTH);

// `text` parsed, or the failure: json_too_deep_text(), or the JSON reader's
// text without the library's tag.
Result<Json> parse_json(std::string_view text);

// Like parse_json, but answers a discarded value on any failure, as the
// library's non-throwing parse does.
Json parse_json_or_discarded(std::string_view text);

// A server's reply read as JSON: what parse_json reads, and also what the
// JSON reader refuses although its meaning is plain, as a browser's reader
// takes it: a number too large for a double (read as null, the way JSON
// writes such a number) and control characters, NUL among them, raw inside
// a string (kept) or between values (read as blanks). Fails like parse_json
// when the text still cannot be read.
Result<Json> parse_reply_json(std::string_view text);

// Whether `value` holds more than `limit` arrays or objects inside each
// other. Walks without recursing, so it is safe on any value, and stops as
// soon as it knows.
bool json_deeper_than(const Json& value, std::size_t limit = MAX_JSON_DEPTH);

// The JSON arguments of a call to `command` from their text (an empty text
// is an empty object), or "Argumentos inválidos para el comando {command}",
// followed by the reason when the text is nested too deep.
Result<Json> parse_call_arguments(std::string_view command, std::string_view text);

// The JSON reader's text of a parse failure, without the library's tag.
std::string json_error_text(const std::exception& e);

}  // namespace quorvel
