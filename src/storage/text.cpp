#include "storage/text.hpp"

namespace quorvel::storage {

std::string decode_form_text(std::string_view raw) {
  // Read as form data behind "v=": the value ends at the first "&".
  return text::form_decode(raw.substr(0, raw.find('&')));
}

bool visible_ascii(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 32 || u > 126)) return false;
  }
  return true;
}

}  // namespace quorvel::storage
