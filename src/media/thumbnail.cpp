#include "media/thumbnail.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "lib/parallel_parts.hpp"
#include "media/png.hpp"
#include "media/png_read.hpp"
#include "media/thumbnail_cache.hpp"

namespace quorvel::media {

namespace {

constexpr const char* UNREADABLE_TEXT = "No se pudo leer la imagen guardada";
// The stored pictures are at most this many pixels (the import's limit).
constexpr std::uint64_t MAX_PIXELS = 1ull << 31;

// Sums of the source pixels falling in each thumbnail pixel of one output
// row. The bins are fixed: source column x goes to column x * ow / w, source
// row y to row y * oh / h, so every source pixel counts once.
struct Reducer {
  std::uint32_t width = 0, height = 0, out_width = 0, out_height = 0;
  int channels = 0;
  std::vector<std::uint32_t> column_of;  // source column → thumbnail column
  std::vector<std::uint32_t> column_count;
  std::vector<std::uint64_t> sums;
  // Left unset: every row is written once, by the thread that sums it.
  UnclearedBytes out;
  // Where finished rows go: `out`, or another reducer's picture.
  std::uint8_t* target = nullptr;
  std::uint32_t current_row = 0;
  std::uint32_t rows_in = 0;

  void start() {
    column_of.resize(width);
    column_count.assign(out_width, 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      column_of[x] = static_cast<std::uint32_t>(std::uint64_t{x} * out_width / width);
      ++column_count[column_of[x]];
    }
    sums.assign(std::size_t{out_width} * channels, 0);
    if (target == nullptr) {
      out.resize(std::size_t{out_width} * out_height * channels);
      target = out.data();
    }
  }

  void flush() {
    if (rows_in == 0) return;
    std::uint8_t* row = target + std::size_t{current_row} * out_width * channels;
    for (std::uint32_t ox = 0; ox < out_width; ++ox) {
      const std::uint64_t n = std::uint64_t{column_count[ox]} * rows_in;
      for (int c = 0; c < channels; ++c) {
        const std::size_t i = std::size_t{ox} * channels + c;
        row[i] = static_cast<std::uint8_t>((sums[i] + n / 2) / n);
      }
    }
    std::fill(sums.begin(), sums.end(), 0);
    rows_in = 0;
  }

  void add(std::uint32_t y, const std::uint8_t* row) {
    const auto target = static_cast<std::uint32_t>(std::uint64_t{y} * out_height / height);
    if (target != current_row) {
      flush();
      current_row = target;
    }
    // The usual pixel sizes with their count known, so that the compiler
    // unrolls the samples of a pixel.
    switch (channels) {
      case 1: add_samples<1>(row); break;
      case 3: add_samples<3>(row); break;
      case 4: add_samples<4>(row); break;
      default: add_samples<0>(row); break;
    }
    ++rows_in;
  }

  // Adds a row of pixels of `C` samples (any, `channels`, when 0).
  template <int C>
  void add_samples(const std::uint8_t* row) {
    const std::size_t n = C > 0 ? C : static_cast<std::size_t>(channels);
    const std::uint32_t* column = column_of.data();
    std::uint64_t* total = sums.data();
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint64_t* sum = total + std::size_t{column[x]} * n;
      const std::uint8_t* px = row + std::size_t{x} * n;
      for (std::size_t c = 0; c < n; ++c) sum[c] += px[c];
    }
  }
};

// A started reducer of a `width` × `height` picture to `size`, writing into
// `target` (its own picture when none).
Reducer reducer_of(std::uint32_t width, std::uint32_t height, int channels, ThumbnailSize size,
                   std::uint8_t* target = nullptr) {
  Reducer made;
  made.width = width;
  made.height = height;
  made.channels = channels;
  made.out_width = size.width;
  made.out_height = size.height;
  made.target = target;
  made.start();
  return made;
}

enum class Read { ok, damaged, no_memory };

// The vectors live in the caller's Reducer and `image`: libpng leaves the
// body by longjmp.
Read reduce_png(const Bytes& bytes, std::uint32_t longest, Reducer& r, std::vector<std::uint8_t>& image) {
  auto body = [&](png_structp png, png_infop info, volatile Read& outcome) {
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (std::uint64_t{width} * height > MAX_PIXELS) png_error(png, "too large");
    const PngRowLayout layout = png_read_as_8bit(png, info, width);
    const int passes = layout.passes;
    const std::size_t row_bytes = layout.row_bytes;
    r.width = width;
    r.height = height;
    r.channels = layout.channels;
    const ThumbnailSize size = longest > 0 ? display_size(width, height, longest) : thumbnail_size(width, height);
    r.out_width = size.width;
    r.out_height = size.height;
    try {
      r.start();
      // An interlaced file needs the whole picture; a plain one goes row by
      // row, so a large picture is never held whole.
      image.resize(passes > 1 ? row_bytes * height : row_bytes);
    } catch (const std::bad_alloc&) {
      outcome = Read::no_memory;
      png_error(png, "out of memory");
    }
    if (passes > 1) {
      for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, image.data() + y * row_bytes, nullptr);
      for (png_uint_32 y = 0; y < height; ++y) r.add(y, image.data() + y * row_bytes);
    } else {
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, image.data(), nullptr);
        r.add(y, image.data());
      }
    }
    r.flush();
    png_read_end(png, nullptr);
  };
  return png_read_with(bytes, Read::ok, Read::damaged, Read::no_memory, body);
}

// The text the user reads when a stored picture could not be reduced; none
// when it was.
const char* reduce_failure(Read read) {
  switch (read) {
    case Read::ok:
      return nullptr;
    case Read::no_memory:
      return "No hay memoria suficiente para leer la imagen guardada";
    case Read::damaged:
      break;
  }
  return UNREADABLE_TEXT;
}

// Packed 8-bit rows of the given size as PNG bytes.
Result<Bytes> encode_8bit(std::uint32_t width, std::uint32_t height, int channels, const std::uint8_t* rows,
                          unsigned threads) {
  PngPixels pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.channels = channels;
  pixels.bit_depth = 8;
  pixels.data = rows;
  return encode_png(pixels, threads);
}

Result<Bytes> encode_reduced(const Reducer& r, unsigned threads) {
  return encode_8bit(r.out_width, r.out_height, r.channels, r.out.data(), threads);
}

// The reduced picture of `r`, its pixels moved out of it.
std::shared_ptr<const ReducedPixels> pixels_of(Reducer& r) {
  auto made = std::make_shared<ReducedPixels>();
  made->width = r.out_width;
  made->height = r.out_height;
  made->channels = r.channels;
  made->data = std::move(r.out);
  r.target = nullptr;
  return made;
}

Result<Bytes> encode_pixels(const ReducedPixels& reduced, unsigned threads) {
  return encode_8bit(reduced.width, reduced.height, reduced.channels, reduced.data.data(), threads);
}

// `pixels` reduced to `size`, each output pixel the average of its area.
Reducer reduced_to(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels,
                   ThumbnailSize size) {
  Reducer r = reducer_of(width, height, channels, size);
  const std::size_t row_bytes = std::size_t{width} * channels;
  // Bands of output rows, one per thread: a band sums the source rows that
  // fall in it, so the bands share nothing but the finished picture.
  const unsigned parts = std::max(
      1u, std::min(part_count(std::size_t{width} * height * channels, std::size_t{8} << 20), r.out_height));
  for_parts(r.out_height, parts, [&](unsigned, std::size_t from, std::size_t to) {
    if (from == to) return;
    Reducer band = reducer_of(width, height, channels, size, r.target);
    band.current_row = static_cast<std::uint32_t>(from);
    // The first source row that lands in output row `row`.
    auto first_source = [&](std::size_t row) {
      return static_cast<std::uint32_t>((std::uint64_t{row} * height + r.out_height - 1) / r.out_height);
    };
    for (std::uint32_t y = first_source(from), end = first_source(to); y < end; ++y)
      band.add(y, pixels + y * row_bytes);
    band.flush();
  });
  return r;
}

Result<Bytes> reduce_pixels(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels,
                            ThumbnailSize size, unsigned threads) {
  return encode_reduced(reduced_to(pixels, width, height, channels, size), threads);
}

// The first source row of output row `row` of a reduction from `height`
// rows to `out_height`.
std::uint32_t first_source_row(std::uint64_t row, std::uint32_t height, std::uint32_t out_height) {
  return static_cast<std::uint32_t>((row * height + out_height - 1) / out_height);
}

// Adds rows [first, first + count) at `rows` to `r`, whose earlier rows were
// added before: the output rows a band holds whole are summed by several
// threads at once, as reduce_pixels does; the ones it shares with the bands
// before and after go through `r` itself, which carries their sums.
void add_band(Reducer& r, const std::uint8_t* rows, std::uint32_t first, std::uint32_t count) {
  const std::size_t row_bytes = std::size_t{r.width} * r.channels;
  const std::uint32_t end = first + count;
  auto source = [&](std::uint64_t row) { return first_source_row(row, r.height, r.out_height); };
  auto target = [&](std::uint32_t y) { return static_cast<std::uint32_t>(std::uint64_t{y} * r.out_height / r.height); };
  auto row_at = [&](std::uint32_t y) { return rows + static_cast<std::size_t>(y - first) * row_bytes; };
  std::uint32_t y = first;
  // The output row begun in an earlier band.
  if (r.rows_in > 0) {
    const std::uint32_t stop = std::min(end, source(r.current_row + 1));
    for (; y < stop; ++y) r.add(y, row_at(y));
    if (y < end || y == r.height) r.flush();
  }
  if (y == end) return;
  // Output rows whose source rows all lie in this band.
  const std::uint32_t from = target(y);
  std::uint32_t to = target(end - 1);
  if (end == r.height || source(to + 1) == end) ++to;
  if (to > from) {
    const unsigned parts = std::max(
        1u, std::min(part_count(std::size_t{source(to) - y} * row_bytes, std::size_t{8} << 20), to - from));
    for_parts(to - from, parts, [&](unsigned, std::size_t a, std::size_t b) {
      if (a == b) return;
      Reducer band = reducer_of(r.width, r.height, r.channels, {r.out_width, r.out_height}, r.target);
      band.current_row = static_cast<std::uint32_t>(from + a);
      for (std::uint32_t s = source(from + a), e = source(from + b); s < e; ++s) band.add(s, row_at(s));
      band.flush();
    });
    y = source(to);
  }
  // The output row that the next band finishes.
  r.current_row = target(std::min(y, r.height - 1));
  for (; y < end; ++y) r.add(y, row_at(y));
}

// The longer side of the PNG `png` as its header says, 0 when it has none
// (the reader then tells what is wrong with it).
std::uint32_t longer_side_of_png(const Bytes& png) {
  if (png.size() < 24 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return 0;
  const auto be32 = [&png](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
  };
  if (be32(16) == 0 || be32(20) == 0) return 0;
  return std::max(be32(16), be32(20));
}

// What the import remembers of a stored file, to know it is still the same.
struct Remembered {
  std::filesystem::path path;
  StoredFileStamp stamp;
  SmallVersions versions;
};

constexpr std::size_t REMEMBERED_PICTURES = 4;
// The threads that encode a remembered display version.
constexpr unsigned FOLLOWING_THREADS = 2;
// The newest pictures keep their display version's pixels too (tens of
// megabytes each): the one being opened and the one before.
constexpr std::size_t REMEMBERED_PIXELS = 2;
std::mutex remembered_lock;
std::deque<Remembered> remembered;  // the newest first

}  // namespace

Result<SmallVersions> small_versions(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels,
                                     std::uint32_t display_side) {
  if (pixels == nullptr || width == 0 || height == 0 || channels < 1 || channels > 4) return fail(ENCODE_FAILED_TEXT);
  SmallVersions out;
  out.display_side = display_side;
  out.width = width;
  out.height = height;
  try {
    TRY_ASSIGN(out.thumbnail, reduce_pixels(pixels, width, height, channels, thumbnail_size(width, height), 1));
    if (std::max(width, height) > display_side) {
      Reducer display = reduced_to(pixels, width, height, channels, display_size(width, height, display_side));
      out.display_pixels = pixels_of(display);
    } else {
      auto own = std::make_shared<ReducedPixels>();
      own->width = width;
      own->height = height;
      own->channels = channels;
      own->data.assign(pixels, pixels + std::size_t{width} * height * channels);
      out.display_pixels = std::move(own);
    }
  } catch (const std::bad_alloc&) {
    return fail("No hay memoria suficiente para leer la imagen guardada");
  }
  return out;
}

struct SmallVersionsMaker::State {
  Reducer thumbnail;
  std::optional<Reducer> display;
  // A picture within the display side: its own pixels, gathered band by band.
  std::shared_ptr<ReducedPixels> own;
  std::uint32_t display_side = 0;
  std::uint32_t done = 0;
  bool valid = false;
};

SmallVersionsMaker::SmallVersionsMaker(std::uint32_t width, std::uint32_t height, int channels,
                                       std::uint32_t display_side)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.display_side = display_side;
  s.valid = width > 0 && height > 0 && channels >= 1 && channels <= 4;
  if (!s.valid) return;
  s.thumbnail = reducer_of(width, height, channels, thumbnail_size(width, height));
  if (std::max(width, height) > display_side) {
    s.display = reducer_of(width, height, channels, display_size(width, height, display_side));
  } else {
    s.own = std::make_shared<ReducedPixels>();
    s.own->width = width;
    s.own->height = height;
    s.own->channels = channels;
    s.own->data.resize(std::size_t{width} * height * channels);
  }
}

SmallVersionsMaker::~SmallVersionsMaker() = default;

Status SmallVersionsMaker::add(const std::uint8_t* rows, std::uint32_t first, std::uint32_t count) {
  State& s = *state_;
  if (!s.valid || rows == nullptr || first != s.done || count == 0 || count > s.thumbnail.height - first)
    return fail(ENCODE_FAILED_TEXT);
  add_band(s.thumbnail, rows, first, count);
  if (s.display) add_band(*s.display, rows, first, count);
  if (s.own) {
    const std::size_t row_bytes = std::size_t{s.own->width} * s.own->channels;
    std::memcpy(s.own->data.data() + first * row_bytes, rows, count * row_bytes);
  }
  s.done = first + count;
  return {};
}

Result<SmallVersions> SmallVersionsMaker::finish() {
  State& s = *state_;
  if (!s.valid || s.done != s.thumbnail.height) return fail(ENCODE_FAILED_TEXT);
  SmallVersions out;
  out.display_side = s.display_side;
  out.width = s.thumbnail.width;
  out.height = s.thumbnail.height;
  TRY_ASSIGN(out.thumbnail, encode_reduced(s.thumbnail, 1));
  if (s.display) out.display_pixels = pixels_of(*s.display);
  if (s.own) out.display_pixels = std::move(s.own);
  return out;
}

void remember_small_versions(const std::filesystem::path& path, SmallVersions versions) {
  auto stamp = stamp_stored_file(path);
  if (!stamp) return;
  Remembered entry;
  entry.stamp = *stamp;
  entry.path = path;
  entry.versions = std::move(versions);
  std::lock_guard<std::mutex> hold(remembered_lock);
  std::erase_if(remembered, [&path](const Remembered& r) { return r.path == path; });
  remembered.push_front(std::move(entry));
  if (remembered.size() > REMEMBERED_PICTURES) remembered.pop_back();
  for (std::size_t i = REMEMBERED_PIXELS; i < remembered.size(); ++i) {
    Remembered& old = remembered[i];
    // Without its pixels, an entry keeps only the versions it has encoded.
    if (old.versions.display.empty()) old.versions.display_side = 0;
    old.versions.display_pixels.reset();
  }
}

std::optional<Bytes> recall_small_version(const std::filesystem::path& path, std::uint32_t side) {
  std::shared_ptr<const ReducedPixels> pixels;
  ThumbnailSize size;
  StoredFileStamp stamp;
  {
    std::lock_guard<std::mutex> hold(remembered_lock);
    auto r = std::find_if(remembered.begin(), remembered.end(), [&path](const Remembered& e) { return e.path == path; });
    if (r == remembered.end()) return std::nullopt;
    // The file is looked at only for a picture remembered: most calls are not.
    if (stamp_stored_file(path) != r->stamp) return std::nullopt;
    const SmallVersions& v = r->versions;
    if (side == 0) return v.thumbnail.empty() ? std::nullopt : std::optional<Bytes>(v.thumbnail);
    if (side == v.display_side && !v.display.empty()) return v.display;
    if (!v.display_pixels || side > v.display_side) return std::nullopt;
    // A picture within the display side is its own display version: asked
    // whole, it is the stored file as it is.
    const bool own = v.display_pixels->width == v.width && v.display_pixels->height == v.height;
    if (own && side >= std::max(v.width, v.height)) return std::nullopt;
    pixels = v.display_pixels;
    size = display_size(v.width, v.height, side);
    stamp = r->stamp;
  }
  // Made outside the lock: another picture's versions are not held up.
  const ReducedPixels& px = *pixels;
  const bool whole = size.width >= px.width || size.height >= px.height;
  try {
    // The display version follows a canvas-size one that the page is still
    // decoding and drawing: two threads encode it, leaving the other cores
    // to the page.
    auto made = whole ? encode_pixels(px, FOLLOWING_THREADS)
                      : reduce_pixels(px.data.data(), px.width, px.height, px.channels, size, 0);
    if (!made) return std::nullopt;
    // The display version itself is kept once encoded, for the next view
    // that asks for it, while the entry is still that of the same file.
    if (whole) {
      std::lock_guard<std::mutex> hold(remembered_lock);
      auto r = std::find_if(remembered.begin(), remembered.end(), [&path](const Remembered& e) { return e.path == path; });
      if (r != remembered.end() && r->stamp == stamp && r->versions.display_pixels == pixels) r->versions.display = *made;
    }
    return std::move(made).value();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

Result<Bytes> display_version_png(const std::filesystem::path& path, const Bytes& stored, std::uint32_t side) {
  // A picture within the larger version's size has no larger version to
  // follow: the one asked for is made from it directly.
  if (side >= IMPORT_DISPLAY_SIDE || longer_side_of_png(stored) <= IMPORT_DISPLAY_SIDE) return thumbnail_png(stored, side);
  Reducer r;
  std::vector<std::uint8_t> image;
  if (const char* failure = reduce_failure(reduce_png(stored, IMPORT_DISPLAY_SIDE, r, image))) return fail(failure);
  std::vector<std::uint8_t>().swap(image);
  SmallVersions versions;
  versions.display_side = IMPORT_DISPLAY_SIDE;
  versions.width = r.width;
  versions.height = r.height;
  versions.display_pixels = pixels_of(r);
  const ReducedPixels& px = *versions.display_pixels;
  const ThumbnailSize size = display_size(versions.width, versions.height, side);
  auto made = reduce_pixels(px.data.data(), px.width, px.height, px.channels, size, 0);
  if (made) remember_small_versions(path, std::move(versions));
  return made;
}

ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {width, height};
  const double shorter = std::min(width, height);
  const double longer = std::max(width, height);
  const double scale = std::min({1.0, THUMBNAIL_SIDE / shorter, THUMBNAIL_MAX_SIDE / longer});
  const auto side = [scale](std::uint32_t n) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * scale)));
  };
  return {std::min(width, side(width)), std::min(height, side(height))};
}

ThumbnailSize display_size(std::uint32_t width, std::uint32_t height, std::uint32_t longest) {
  const std::uint32_t longer = std::max(width, height);
  if (longer <= longest || longest == 0) return {width, height};
  const double scale = static_cast<double>(longest) / longer;
  const auto side = [scale](std::uint32_t n) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * scale)));
  };
  return {std::min(width, side(width)), std::min(height, side(height))};
}

Result<Bytes> thumbnail_png(const Bytes& png, std::uint32_t longest) {
  // A picture already within a display version's size is its own display
  // version: answered as it is stored, without decoding it.
  if (const std::uint32_t longer = longer_side_of_png(png); longest > 0 && longer > 0 && longer <= longest) return png;
  Reducer r;
  std::vector<std::uint8_t> image;
  if (const char* failure = reduce_failure(reduce_png(png, longest, r, image))) return fail(failure);
  // A thumbnail is small enough for one thread; a display version is not.
  return encode_reduced(r, longest > 0 ? 0 : 1);
}

}  // namespace quorvel::media
