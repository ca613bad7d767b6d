// Build tool: puts every file of the built interface into one blob, brotli-
// compressed when that makes it at least a tenth smaller (fonts and pictures
// are compressed already and are stored as they are, so the executable serves
// them without any work), and writes the index that the executable serves
// them from, with the SHA-256 hashes of the scripts (files and the pages'
// inline ones) for the content-security policy.
// Outputs are rewritten only when their content changes.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_if_changed(const fs::path& path, const std::string& content) {
  if (fs::exists(path) && read_file(path) == content) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return base64(digest, len);
}

std::string mime_of(const fs::path& path) {
  static const std::vector<std::pair<std::string, std::string>> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".ttf", "font/ttf"}, {".wasm", "application/wasm"}, {".txt", "text/plain; charset=utf-8"},
      {".pdf", "application/pdf"}};
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  for (const auto& [e, m] : types)
    if (e == ext) return m;
  return "application/octet-stream";
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The text of every inline script of a page (a <script> without src): the
// page's first-paint script runs before any file is asked for.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    size_t open_end = html.find('>', at);
    if (open_end == std::string::npos) break;
    if (html.substr(at, open_end - at).find(" src=") != std::string::npos) continue;
    size_t close = html.find("</script>", open_end);
    if (close == std::string::npos) break;
    if (close > open_end + 1) out.push_back(html.substr(open_end + 1, close - open_end - 1));
  }
  return out;
}

const char* PLACEHOLDER =
    "<!doctype html><html lang=\"es\"><meta charset=\"utf-8\"><title>Quorvel</title>"
    "<body style=\"font-family:sans-serif;background:#111;color:#eee\"><p>La interfaz no fue compilada. "
    "Ejecutá <code>npm run build</code> y volvé a compilar.</p></body></html>";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "uso: embed_assets DIST OUT\n";
    return 2;
  }
  fs::path dist = argv[1];
  fs::path out = argv[2];
  fs::create_directories(out);

  struct Entry {
    std::string path, mime;
    size_t offset, size, original;
    bool compressed;
  };
  std::vector<std::pair<std::string, std::string>> files;  // url path, content
  if (fs::is_directory(dist)) {
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      std::string rel = "/" + fs::relative(e.path(), dist).generic_string();
      files.emplace_back(rel, read_file(e.path()));
    }
  }
  if (files.empty()) files.emplace_back("/index.html", PLACEHOLDER);
  std::sort(files.begin(), files.end());

  std::string blob;
  std::vector<Entry> entries;
  std::vector<std::string> hashes;
  for (const auto& [rel, content] : files) {
    size_t max = BrotliEncoderMaxCompressedSize(content.size());
    std::string compressed(max ? max : 16, '\0');
    size_t size = compressed.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                               reinterpret_cast<const uint8_t*>(content.data()), &size,
                               reinterpret_cast<uint8_t*>(compressed.data()))) {
      std::cerr << "embed_assets: no se pudo comprimir " << rel << "\n";
      return 1;
    }
    compressed.resize(size);
    bool worth_it = size * 10 <= content.size() * 9;
    const std::string& stored = worth_it ? compressed : content;
    entries.push_back({rel, mime_of(rel), blob.size(), stored.size(), content.size(), worth_it});
    blob += stored;
    if (mime_of(rel).rfind("text/javascript", 0) == 0) hashes.push_back("sha256-" + sha256_base64(content));
    if (mime_of(rel).rfind("text/html", 0) == 0)
      for (const auto& script : inline_scripts(content)) hashes.push_back("sha256-" + sha256_base64(script));
  }

  write_if_changed(out / "assets_blob.bin", blob);
  std::ostringstream s;
  s << "    .section .rodata\n    .global quorvel_assets_blob\n    .type quorvel_assets_blob, @object\n"
    << "    .balign 16\nquorvel_assets_blob:\n    .incbin \"" << (out / "assets_blob.bin").string()
    << "\"\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n";
  write_if_changed(out / "assets_blob.S", s.str());

  std::ostringstream idx;
  idx << "// Generated by embed_assets; do not edit.\n#include \"lib/assets.hpp\"\n\n"
      << "extern \"C\" const unsigned char quorvel_assets_blob[];\n\nnamespace quorvel::assets_data {\n\n"
      << "const EmbeddedAsset ENTRIES[] = {\n";
  for (const auto& e : entries)
    idx << "  {\"" << escape(e.path) << "\", \"" << e.mime << "\", " << e.offset << "u, " << e.size << "u, "
        << e.original << "u, " << (e.compressed ? "true" : "false") << "},\n";
  idx << "};\nconst std::size_t ENTRY_COUNT = " << entries.size() << ";\n"
      << "const char* const SCRIPT_HASHES[] = {";
  for (const auto& h : hashes) idx << "\"" << h << "\", ";
  idx << "nullptr};\nconst unsigned char* BLOB = quorvel_assets_blob;\n\n}  // namespace quorvel::assets_data\n";
  write_if_changed(out / "assets_index.cpp", idx.str());
  std::printf("embed_assets: %zu archivos, %zu scripts\n", entries.size(), hashes.size());
  return 0;
}
