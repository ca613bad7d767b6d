/*
 * Collects PNG figures that arrive in pieces and writes them to one user-chosen file, either a
 * lone PNG or a ZIP built in memory. Header texts are parsed first, since the offset check needs
 * the total. Pieces then grow a figure in the staging map, which one mutex guards because calls
 * may come from several threads. Saving takes each figure out of the map, which checks that it is
 * whole, and touches the disk only once all of them have passed.
 */
#include "media/figure_png.hpp"

#include <zip.h>

#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "media/png.hpp"
#include "storage/files.hpp"

namespace quorvel::media {

namespace {

constexpr const char* FIGURE_MISSING_TEXT = "La figura no llegó entera al programa";

// The whole text must be digits: from_chars stops at the first other character, so "12a" leaves
// `at` short of `end`, and a number too large for 64 bits sets `ec`.
bool parse_count(const std::string& text, std::uint64_t& out) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, out);
  return !text.empty() && ec == std::errc() && at == end;
}

}  // namespace

Result<std::uint64_t> figure_total(const std::string& text) {
  std::uint64_t value = 0;
  if (!parse_count(text, value) || value < 1 || value > FIGURE_MAX_BYTES) return fail("Tamaño de figura inválido: " + text);
  return value;
}

// An offset equal to the total is refused, as no byte would be left to send: with total 10, 9
// passes and 10 fails.
Result<std::uint64_t> figure_offset(const std::string& text, std::uint64_t total) {
  std::uint64_t value = 0;
  if (!parse_count(text, value) || value >= total) return fail("Parte de figura inválida: " + text);
  return value;
}

bool valid_figure_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<bool> FigureStaging::add_piece(const std::string& id, std::uint64_t offset, std::uint64_t total,
                                      const Bytes& piece) {
  std::lock_guard lock(mutex_);
  auto found = figures_.find(id);
  if (found == figures_.end()) {
    if (offset != 0) return fail(FIGURE_MISSING_TEXT);
    found = figures_.emplace(id, Figure{total, {}}).first;
  }
  Figure& figure = found->second;
  // The order matters: once the offset equals the bytes held, which never exceed the total, `total
  // - offset` cannot wrap below zero. With total 10 and 6 bytes held, a piece of 5 at offset 6
  // exceeds the 4 left and drops the figure; sending must then restart at offset 0.
  if (figure.total != total || offset != figure.png.size() || piece.empty() || piece.size() > total - offset) {
    figures_.erase(found);
    return fail(FIGURE_MISSING_TEXT);
  }
  figure.png.insert(figure.png.end(), piece.begin(), piece.end());
  return figure.png.size() == figure.total;
}

Result<Bytes> FigureStaging::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = figures_.find(id);
  if (found == figures_.end()) return fail(FIGURE_MISSING_TEXT);
  // Moved out and erased before the checks, so a figure that fails them is gone too.
  Figure figure = std::move(found->second);
  figures_.erase(found);
  if (figure.png.size() != figure.total) return fail(FIGURE_MISSING_TEXT);
  if (!png_signature(figure.png.data(), figure.png.size())) return fail("La figura que llegó no es un PNG");
  return std::move(figure.png);
}

void FigureStaging::discard(const std::string& id) {
  std::lock_guard lock(mutex_);
  figures_.erase(id);
}

std::size_t FigureStaging::size() const {
  std::lock_guard lock(mutex_);
  return figures_.size();
}

namespace {

// A ZIP of `entries` stored as they are, built in memory.
Result<Bytes> stored_zip(const std::vector<std::pair<std::string, Bytes>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return fail("No se pudo armar el ZIP de las figuras");
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    return fail("No se pudo armar el ZIP de las figuras");
  }
  // The archive owns the first reference and zip_close releases it; this second one keeps the
  // buffer alive to be read back.
  zip_source_keep(buffer);
  auto give_up = [&]() -> Failure {
    zip_discard(archive);
    zip_source_free(buffer);
    return fail("No se pudo armar el ZIP de las figuras");
  };
  for (const auto& [name, bytes] : entries) {
    // The bytes are not copied here but read during zip_close, so `entries` must stay unchanged
    // until then.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (source == nullptr) return give_up();
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // The archive owns the source only after a successful add; before that it must be freed
      // here.
      zip_source_free(source);
      return give_up();
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) return give_up();
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    zip_discard(archive);
    zip_source_free(buffer);
    return fail("No se pudo armar el ZIP de las figuras");
  }
  Bytes out;
  zip_stat_t stat;
  if (zip_source_open(buffer) != 0 || zip_source_stat(buffer, &stat) != 0) {
    zip_source_free(buffer);
    return fail("No se pudo armar el ZIP de las figuras");
  }
  out.resize(stat.size);
  zip_int64_t got = zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) return fail("No se pudo armar el ZIP de las figuras");
  return out;
}

}  // namespace

Status save_figures(FigureStaging& staging, const std::string& path, const std::vector<SavedFigure>& figures,
                    bool zip) {
  // Ids already taken are simply not found, so dropping the full list is harmless at any point.
  auto drop_all = [&] {
    for (const auto& figure : figures) staging.discard(figure.id);
  };
  if (figures.empty() || (!zip && figures.size() != 1)) {
    drop_all();
    return fail(FIGURE_MISSING_TEXT);
  }
  std::vector<std::pair<std::string, Bytes>> entries;
  for (const auto& figure : figures) {
    auto png = staging.take(figure.id);
    if (!png) {
      drop_all();
      return png.failure();
    }
    entries.emplace_back(figure.name, std::move(png).value());
  }
  if (!zip) return storage::write_user_file(path, entries.front().second);
  auto archive = stored_zip(entries);
  if (!archive) return archive.failure();
  // The ZIP holds its own copy, so the PNGs' memory is released before the write.
  entries.clear();
  return storage::write_user_file(path, *archive);
}

}  // namespace quorvel::media
