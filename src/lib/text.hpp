// Small text helpers shared by the command bodies.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::text {

// ASCII white space: blank, tab, newline, carriage return, form feed, vertical tab.
bool is_blank(unsigned char c);

// `text` without leading and trailing white space.
std::string trim(std::string_view text);

// `bytes` as UTF-8 text; every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// One application/x-www-form-urlencoded value: "+" is a blank, "%XX" escapes
// are decoded (a malformed escape stays as it is), invalid UTF-8 is replaced.
std::string form_decode(std::string_view value);

// The display text of a system failure: its description and " (os error N)".
std::string err(const std::error_code& ec);
std::string err_errno(int error_number);

}  // namespace quorvel::text
