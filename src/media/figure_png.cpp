#include "media/figure_png.hpp"

#include <zip.h>

#include <charconv>
#include <cstring>
#include <thread>
#include <vector>

#include "media/png.hpp"
#include "storage/files.hpp"

namespace quorvel::media {

namespace {

bool parse_side(const std::string& text, std::uint32_t& out) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end || text.empty()) return false;
  if (value < 1 || value > FIGURE_MAX_SIDE) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

Result<FigureSize> figure_size(const std::string& width, const std::string& height) {
  FigureSize size;
  if (!parse_side(width, size.width) || !parse_side(height, size.height) ||
      std::uint64_t{size.width} * size.height > FIGURE_MAX_PIXELS) {
    return fail("Tamaño de figura inválido: " + width + " × " + height);
  }
  return size;
}

Result<Bytes> encode_figure(const FigureSize& size, const Bytes& rgba, unsigned threads) {
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  if (rgba.size() != pixels * 4) {
    return fail("Los píxeles de la figura no coinciden con su tamaño: se esperaban " + std::to_string(pixels * 4) +
                " bytes y llegaron " + std::to_string(rgba.size()));
  }
  bool opaque = true;
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 255) {
      opaque = false;
      break;
    }
  }
  PngPixels source;
  source.width = size.width;
  source.height = size.height;
  source.bit_depth = 8;
  if (!opaque) {
    source.channels = 4;
    source.data = rgba.data();
    return encode_png(source, threads);
  }
  // A canvas is opaque wherever a picture was drawn: the alpha byte would
  // only make the file larger and slower to write.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(pixels) * 3);
  for (std::size_t from = 0, to = 0; from < rgba.size(); from += 4, to += 3) {
    rgb[to] = rgba[from];
    rgb[to + 1] = rgba[from + 1];
    rgb[to + 2] = rgba[from + 2];
  }
  source.channels = 3;
  source.data = rgb.data();
  return encode_png(source, threads);
}

Result<std::uint32_t> figure_row(const std::string& text, const FigureSize& size) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || at != end || value >= size.height) return fail("Fila de figura inválida: " + text);
  return static_cast<std::uint32_t>(value);
}

bool valid_figure_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

constexpr const char* FIGURE_MISSING_TEXT = "La figura no llegó entera al programa";

}  // namespace

Result<bool> FigureStaging::add_rows(const std::string& id, const FigureSize& size, std::uint32_t top,
                                     const Bytes& band) {
  const std::size_t row_bytes = std::size_t{size.width} * 4;
  std::shared_ptr<Figure> figure;
  {
    std::lock_guard lock(mutex_);
    auto found = figures_.find(id);
    if (found == figures_.end()) {
      if (top != 0) return fail(FIGURE_MISSING_TEXT);
      figure = std::make_shared<Figure>();
      figure->size = size;
      figures_.emplace(id, figure);
    } else {
      figure = found->second;
    }
    if (figure->size.width != size.width || figure->size.height != size.height)
      return fail("Tamaño de figura inválido: " + std::to_string(size.width) + " × " + std::to_string(size.height));
    if (figure->encoding || figure->done || top != figure->rows) return fail(FIGURE_MISSING_TEXT);
    if (band.empty() || band.size() % row_bytes != 0 || band.size() / row_bytes > size.height - top) {
      figures_.erase(id);
      return fail("Las filas de la figura no coinciden con su tamaño: llegaron " + std::to_string(band.size()) +
                  " bytes para filas de " + std::to_string(row_bytes));
    }
    // Claimed while it is copied, so a second band cannot land meanwhile.
    figure->encoding = true;
  }
  if (figure->rgba.empty()) figure->rgba.resize(row_bytes * size.height);
  std::memcpy(figure->rgba.data() + row_bytes * top, band.data(), band.size());
  std::lock_guard lock(mutex_);
  figure->encoding = false;
  figure->rows = top + static_cast<std::uint32_t>(band.size() / row_bytes);
  ended_.notify_all();
  return figure->rows == size.height;
}

void FigureStaging::run_encoding(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Figure>& figure) {
  figure->encoding = true;
  lock.unlock();
  Result<Bytes> png = fail(ENCODE_FAILED_TEXT);
  try {
    // Two cores are left to the window, which composes the next figure.
    unsigned cores = std::thread::hardware_concurrency();
    png = encode_figure(figure->size, figure->rgba, cores > 3 ? cores - 2 : 1);
  } catch (const std::exception& e) {
    png = fail(std::string("La figura terminó de forma inesperada: ") + e.what());
  }
  Bytes().swap(figure->rgba);
  lock.lock();
  figure->png = std::move(png);
  figure->encoding = false;
  figure->done = true;
  ended_.notify_all();
}

bool FigureStaging::queue(const std::string& id) {
  std::lock_guard lock(mutex_);
  line_.push_back(id);
  if (draining_) return false;
  draining_ = true;
  return true;
}

void FigureStaging::drain() {
  std::unique_lock lock(mutex_);
  while (!line_.empty()) {
    std::string id = line_.front();
    line_.erase(line_.begin());
    auto found = figures_.find(id);
    if (found == figures_.end()) continue;
    auto figure = found->second;
    if (figure->encoding || figure->done || figure->rows != figure->size.height) continue;
    run_encoding(lock, figure);
  }
  draining_ = false;
}

Result<Bytes> FigureStaging::take(const std::string& id) {
  std::unique_lock lock(mutex_);
  auto found = figures_.find(id);
  if (found == figures_.end()) return fail(FIGURE_MISSING_TEXT);
  auto figure = found->second;
  ended_.wait(lock, [&] { return !figure->encoding; });
  if (!figure->done && figure->rows == figure->size.height) run_encoding(lock, figure);
  // Dropped meanwhile, or never whole.
  if (!figure->done || figures_.find(id) == figures_.end()) {
    figures_.erase(id);
    return fail(FIGURE_MISSING_TEXT);
  }
  figures_.erase(id);
  return std::move(figure->png);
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
  if (buffer == nullptr) return fail(ENCODE_FAILED_TEXT);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    return fail(ENCODE_FAILED_TEXT);
  }
  zip_source_keep(buffer);
  auto give_up = [&]() -> Failure {
    zip_discard(archive);
    zip_source_free(buffer);
    return fail("No se pudo armar el ZIP de las figuras");
  };
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (source == nullptr) return give_up();
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      return give_up();
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) return give_up();
  }
  if (zip_close(archive) != 0) {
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
  entries.clear();
  return storage::write_user_file(path, *archive);
}

}  // namespace quorvel::media
