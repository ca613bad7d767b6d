// Exported figures: PNGs the page encoded, sent in pieces of a few megabytes
// over several calls (one large call is slow to copy), staged here and
// written together, one PNG or a stored ZIP of several, to the file the user
// chose when the export ends.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/command.hpp"

namespace quorvel::media {

// The largest PNG of one figure the page may send.
inline constexpr std::uint64_t FIGURE_MAX_BYTES = std::uint64_t{1} << 30;

// A figure's byte count from the text of its "x-total" header: a whole
// number from 1 to FIGURE_MAX_BYTES, else "Tamaño de figura inválido: {text}".
Result<std::uint64_t> figure_total(const std::string& text);

// A piece's place from the text of its "x-offset" header: a whole number
// below `total`, else "Parte de figura inválida: {text}".
Result<std::uint64_t> figure_offset(const std::string& text, std::uint64_t total);

// Whether `id` may name a staged figure: 1 to 64 letters, digits and dashes.
bool valid_figure_id(const std::string& id);

// Figures being received in pieces until they are taken. Safe to use from
// several threads.
class FigureStaging {
 public:
  // Adds `piece` at byte `offset` of figure `id`, whose PNG has `total`
  // bytes; the figure is made by its first piece. Pieces come in order;
  // one out of order, or past the end, drops the figure. True when this
  // piece was the figure's last.
  Result<bool> add_piece(const std::string& id, std::uint64_t offset, std::uint64_t total, const Bytes& piece);
  // The PNG of figure `id`, which leaves the staging. Fails for a figure
  // never sent, not whole, or whose bytes are not a PNG.
  Result<Bytes> take(const std::string& id);
  // Drops figure `id` if it is staged.
  void discard(const std::string& id);
  std::size_t size() const;

 private:
  struct Figure {
    std::uint64_t total = 0;
    Bytes png;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Figure> figures_;
};

// One figure of a save: its staged id and its name in the ZIP.
struct SavedFigure {
  std::string id;
  std::string name;
};

// Writes the staged figures to `path` — the PNG of a single figure when
// `zip` is false, else a ZIP of them stored as they are — and drops them
// from the staging, written or not. Nothing is written if any fails.
Status save_figures(FigureStaging& staging, const std::string& path, const std::vector<SavedFigure>& figures, bool zip);

}  // namespace quorvel::media
