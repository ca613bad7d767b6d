// Text helpers of the storage commands: lossy UTF-8 and form-data decoding
// of percent-encoded header values.
#pragma once

#include <string>
#include <string_view>

#include "lib/text.hpp"

namespace quorvel::storage {

using text::utf8_lossy;

// The value of `raw` read as form data behind "v=": cut at the first "&",
// "+" becomes a blank, "%XX" escapes are decoded (a malformed escape stays as
// it is), invalid UTF-8 is replaced.
std::string decode_form_text(std::string_view raw);

// True when every byte of `value` is visible ASCII (32 to 126) or a tab.
bool visible_ascii(std::string_view value);

}  // namespace quorvel::storage
