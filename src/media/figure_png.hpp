// Exported figures: the RGBA pixels the page composed, encoded as PNG by the
// fast encoder, answered or written to the file the user chose. Large
// figures come in bands of rows over several calls; they are staged here,
// encoded as soon as their last row arrives, and written together, one PNG
// or a ZIP of several, when the export ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/command.hpp"

namespace quorvel::media {

// The largest side and area of a figure the page may send.
inline constexpr std::uint32_t FIGURE_MAX_SIDE = 65535;
inline constexpr std::uint64_t FIGURE_MAX_PIXELS = std::uint64_t{1} << 28;

// The size of a figure from the texts of its "x-width" and "x-height"
// headers: whole numbers from 1 to FIGURE_MAX_SIDE whose product is at most
// FIGURE_MAX_PIXELS, else "Tamaño de figura inválido: {width} × {height}".
struct FigureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<FigureSize> figure_size(const std::string& width, const std::string& height);

// PNG bytes of `rgba` (width × height × 4 bytes, rows top to bottom, not
// premultiplied). A figure that is opaque everywhere is stored as RGB.
// `threads` as encode_png takes it.
// Refuses a body of another length with "Los píxeles de la figura no
// coinciden con su tamaño: se esperaban {n} bytes y llegaron {m}".
Result<Bytes> encode_figure(const FigureSize& size, const Bytes& rgba, unsigned threads = 0);

// The row of a band from the text of its "x-top" header: a whole number
// below the figure's height, else "Fila de figura inválida: {text}".
Result<std::uint32_t> figure_row(const std::string& text, const FigureSize& size);

// Whether `id` may name a staged figure: 1 to 64 letters, digits and dashes.
bool valid_figure_id(const std::string& id);

// Figures being received in bands, then encoded, until they are taken.
// Safe to use from several threads.
class FigureStaging {
 public:
  // Adds `band` (whole rows of RGBA) at row `top` of figure `id`, which is
  // made on its first band. Bands come in order, top to bottom. True when
  // this band was the figure's last.
  Result<bool> add_rows(const std::string& id, const FigureSize& size, std::uint32_t top, const Bytes& band);
  // Puts whole figure `id` in line to be encoded. True when no one is
  // working the line: the caller then runs drain() on a thread of its own.
  bool queue(const std::string& id);
  // Encodes the figures in line, one at a time, until none is left; their
  // outcomes are kept for take(). One figure at a time leaves cores to the
  // window while the page composes the next figure.
  void drain();
  // The PNG of figure `id`, which leaves the staging: encoded here if no
  // one did yet, or once the encoding under way ends. Fails for a figure
  // never sent or not whole.
  Result<Bytes> take(const std::string& id);
  // Drops figure `id`, wherever it is; an encoding under way ends unseen.
  void discard(const std::string& id);
  std::size_t size() const;

 private:
  struct Figure {
    FigureSize size;
    Bytes rgba;
    std::uint32_t rows = 0;
    bool encoding = false;
    bool done = false;
    Result<Bytes> png = Bytes{};
  };
  // Runs the encoding of `figure`, which the caller marked as its own.
  void run_encoding(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Figure>& figure);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::string, std::shared_ptr<Figure>> figures_;
  std::vector<std::string> line_;
  bool draining_ = false;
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
