// The built interface compiled into the executable, and the content-security
// policy under which the shell serves it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/…"
  const char* mime;
  std::size_t offset;
  std::size_t size;       // as stored
  std::size_t original;   // decompressed
  bool compressed;        // brotli; files that brotli can't shrink (fonts, pictures) are stored as they are
};

struct ServedAsset {
  std::string mime;
  // Valid for the life of the process: the executable's own bytes, or the
  // content decompressed once on its first request and kept.
  std::string_view bytes;
};

// The asset at a URL path ("/" means "/index.html"), decompressed.
std::optional<ServedAsset> find_asset(std::string_view path);

// "sha256-…" sources of every script of the built interface.
std::vector<std::string> script_hashes();

// The page's content-security policy, with the script hashes in script-src.
std::string content_security_policy();

// `html` with `policy` as the first element of its head (a
// Content-Security-Policy meta element), for a page handed to the web view
// as text rather than served with the policy in its response; nothing when
// the page has no head or the policy would end its attribute.
std::optional<std::string> page_with_policy(std::string_view html, std::string_view policy);

namespace assets_data {
extern const EmbeddedAsset ENTRIES[];
extern const std::size_t ENTRY_COUNT;
extern const char* const SCRIPT_HASHES[];
extern const unsigned char* BLOB;
}  // namespace assets_data

}  // namespace quorvel
