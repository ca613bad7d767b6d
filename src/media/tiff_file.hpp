// A TIFF held in memory or read where it lies, opened by libtiff: its pages
// and their tags, with libtiff's first complaint kept for the failure text
// instead of printed.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/command.hpp"
#include "media/tiff_errors.hpp"

namespace quorvel::media {

// The tags of one page that decoding looks at.
struct Page {
  bool readable = false;
  std::uint32_t width = 0, height = 0;
  std::uint32_t subfile = 0;
  std::optional<std::uint16_t> bits_tag;
  std::uint16_t bits = 1, samples = 1, format = 1, planar = 1, photometric = 1, compression = 1;
  std::string description, page_name;
  std::optional<double> x_resolution;
  std::uint16_t resolution_unit = 2;
};

// The bytes of a TIFF: `size` bytes at `data`, or else of the open file
// `fd`, read piece by piece as libtiff asks for them (pread: readers on
// several threads share it), so a large file is never held whole.
struct TiffSource {
  const std::uint8_t* data = nullptr;
  int fd = -1;
  std::uint64_t size = 0;
};

// Whether the source begins as a TIFF does ("II" or "MM").
bool tiff_signature(const TiffSource& source);

// Where a libtiff reader is in its source.
struct Cursor {
  TiffSource source;
  std::uint64_t position = 0;
};

// libtiff's messages of one file, collected instead of printed.
struct Messages {
  std::string first_error;
};

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// One reader of a TIFF's bytes or file (which must outlive it). Several
// readers of the same source may decode at once, one per thread.
class TiffFile {
 public:
  explicit TiffFile(const TiffSource& source) : cursor_{source} {}
  TiffFile(const std::uint8_t* data, std::size_t size) : cursor_{{data, -1, size}} {}

  Status open();
  // BAD_TIFF_TEXT, with libtiff's first complaint in parentheses.
  Failure damaged() const;

  std::size_t page_count() const { return page_count_; }
  TIFF* tif() const { return tif_.get(); }
  std::uint64_t size() const { return cursor_.source.size; }
  const TiffSource& source() const { return cursor_.source; }

  // The tags of page `index`; an unreadable page is marked so.
  const Page& page(std::size_t index);
  // Makes page `index` libtiff's current directory; false when unreadable.
  bool select(std::size_t index);

  const std::string& first_error() const { return messages_.first_error; }
  void clear_error() { messages_.first_error.clear(); }

 private:
  std::string text_field(ttag_t tag);

  Cursor cursor_;
  Messages messages_;
  std::unique_ptr<TIFF, TiffCloser> tif_;
  std::size_t page_count_ = 0;
  std::size_t current_ = SIZE_MAX;
  std::map<std::size_t, Page> pages_;
};

}  // namespace quorvel::media
