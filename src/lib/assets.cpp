#include "lib/assets.hpp"

#include <brotli/decode.h>

namespace quorvel {

std::optional<ServedAsset> find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < assets_data::ENTRY_COUNT; ++i) {
    const EmbeddedAsset& e = assets_data::ENTRIES[i];
    if (path != e.path) continue;
    ServedAsset out{e.mime, std::string(e.original, '\0')};
    std::size_t size = out.bytes.size();
    if (BrotliDecoderDecompress(e.size, assets_data::BLOB + e.offset, &size,
                                reinterpret_cast<uint8_t*>(out.bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS)
      return std::nullopt;
    out.bytes.resize(size);
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> script_hashes() {
  std::vector<std::string> out;
  for (const char* const* h = assets_data::SCRIPT_HASHES; *h != nullptr; ++h) out.emplace_back(*h);
  return out;
}

std::string content_security_policy() {
  std::string script = "script-src 'self'";
  for (const auto& h : script_hashes()) script += " '" + h + "'";
  return "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; frame-src 'self' blob:; object-src 'self' blob:; connect-src 'self'; " +
         script;
}

}  // namespace quorvel
