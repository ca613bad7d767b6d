// PNG encoding of stored pictures: developed RAW files, imported images and
// exported figures. Fast rather than small: the Sub filter on every row and
// zlib's run-length strategy at level 1, compressed in parallel strips that
// are joined into one zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "lib/command.hpp"

namespace quorvel::media {

// The failure text of every encoding failure.
inline constexpr const char* ENCODE_FAILED_TEXT = "No se pudo codificar la imagen";

// The eight bytes every PNG file starts with.
inline constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Whether the `size` bytes at `data` start as a PNG does.
bool png_signature(const std::uint8_t* data, std::size_t size);

struct PngPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
  int channels = 3;
  // 8 or 16; 16-bit samples are std::uint16_t in the machine's byte order.
  int bit_depth = 8;
  // Rows top to bottom, `stride` bytes apart (0: packed rows).
  const void* data = nullptr;
  std::size_t stride = 0;
};

// PNG bytes of `pixels`: IHDR, IDAT chunks and IEND, nothing else. `threads`
// 0 uses every core. Fails with ENCODE_FAILED_TEXT and the reason.
Result<Bytes> encode_png(const PngPixels& pixels, unsigned threads = 0);

// Where a PngBandEncoder hands the file's bytes over as they are ready, a
// piece at a time, in the file's order. A failure ends the encoding.
using PngPieceSink = std::function<Status(Bytes piece)>;

// encode_png of a picture whose rows arrive band after band, top to
// bottom, so that it is never held whole: each band is compressed when it
// is added, and the file has the same bytes as encode_png of the whole.
// With a sink the file is not held whole either: its start and each strip
// but the last go to the sink as soon as they are compressed (from the
// thread that adds the rows), and finish() hands it the rest.
class PngBandEncoder {
 public:
  // A picture of `shape`'s size and format (its `data` is not read).
  explicit PngBandEncoder(const PngPixels& shape, unsigned threads = 0, PngPieceSink sink = {});
  ~PngBandEncoder();
  PngBandEncoder(const PngBandEncoder&) = delete;
  PngBandEncoder& operator=(const PngBandEncoder&) = delete;

  // The picture is compressed in strips of this many rows: bands of whole
  // strips are compressed where they lie, the rows of a strip a band only
  // begins are copied until the next band ends it.
  std::uint32_t strip_rows() const;
  // Compresses rows [first_row, first_row + count) at `rows`, `stride`
  // bytes apart (0: packed), the rows after those already added.
  Status add(const void* rows, std::size_t stride, std::uint32_t first_row, std::uint32_t count);
  // The PNG, once every row was added; with a sink, no bytes (the sink had
  // them all).
  Result<Bytes> finish();
  // The bytes of the file made so far: all of them once finished.
  std::uint64_t size() const;

 private:
  Status compress_strips(const std::uint8_t* rows, std::size_t stride, std::uint32_t first_row, std::uint32_t count);
  // Hands the sink what is ready: the file's start, then each strip done
  // but the last, in order.
  Status send_ready();

  struct State;
  std::unique_ptr<State> state_;
};

// PNG bytes of an 8-bit RGB picture: `pixels` holds `width` × `height` × 3
// bytes, rows top to bottom, R, G, B per pixel.
Result<Bytes> encode_png_rgb(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels);

}  // namespace quorvel::media
