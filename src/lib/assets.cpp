/*
 * Serves the embedded interface files out of one byte block and builds the policy that allows
 * their scripts. find_asset searches the entry table by exact path and returns stored bytes
 * directly or goes through decompressed, whose cache is shared between threads under a mutex.
 * content_security_policy joins the script hashes into one policy text, the kind page_with_policy
 * writes into a page.
 */
#include "lib/assets.hpp"

#include <brotli/decode.h>

#include <memory>
#include <mutex>

namespace quorvel {

namespace {

// The content of compressed asset `index`, decompressed on its first request
// and kept for the life of the process; null when it doesn't decompress.
const std::string* decompressed(std::size_t index) {
  static std::mutex lock;
  // One slot per entry; the unique_ptr keeps a string's address fixed, so views handed out stay
  // valid.
  static std::vector<std::unique_ptr<std::string>> kept(assets_data::ENTRY_COUNT);
  std::lock_guard<std::mutex> hold(lock);
  if (kept[index]) return kept[index].get();
  const EmbeddedAsset& e = assets_data::ENTRIES[index];
  auto content = std::make_unique<std::string>(e.original, '\0');
  // Goes in as the buffer's capacity and comes back as the decoded length; output longer than
  // e.original fails.
  std::size_t size = content->size();
  if (BrotliDecoderDecompress(e.size, assets_data::BLOB + e.offset, &size,
                              reinterpret_cast<uint8_t*>(content->data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return nullptr;
  content->resize(size);
  kept[index] = std::move(content);
  return kept[index].get();
}

}  // namespace

std::optional<ServedAsset> find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < assets_data::ENTRY_COUNT; ++i) {
    const EmbeddedAsset& e = assets_data::ENTRIES[i];
    if (path != e.path) continue;
    if (!e.compressed)
      return ServedAsset{e.mime, std::string_view(reinterpret_cast<const char*>(assets_data::BLOB + e.offset), e.size)};
    const std::string* content = decompressed(i);
    if (content == nullptr) return std::nullopt;
    return ServedAsset{e.mime, *content};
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

std::optional<std::string> page_with_policy(std::string_view html, std::string_view policy) {
  constexpr std::string_view head = "<head>";
  auto at = html.find(head);
  // The policy is inserted unescaped, so a double quote, which would end the attribute, is
  // refused; single quotes pass.
  if (at == std::string_view::npos || policy.find_first_of("\"<>&") != std::string_view::npos) return std::nullopt;
  // A meta policy governs only what follows it, so it goes directly after the opening tag.
  at += head.size();
  std::string out;
  // The added markup is 54 characters, so 64 spares a reallocation.
  out.reserve(html.size() + policy.size() + 64);
  out.append(html.substr(0, at));
  out.append("<meta http-equiv=\"Content-Security-Policy\" content=\"").append(policy).append("\">");
  out.append(html.substr(at));
  return out;
}

}  // namespace quorvel
