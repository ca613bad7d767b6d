#include "media/request.hpp"

#include "storage/store.hpp"
#include "storage/text.hpp"

namespace quorvel::media {

Result<const Bytes*> body(const Call& call) { return storage::raw_body(call); }

std::optional<std::string> header(const Call& call, const std::string& name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end() || !storage::visible_ascii(it->second)) return std::nullopt;
  return storage::decode_form_text(it->second);
}

}  // namespace quorvel::media
