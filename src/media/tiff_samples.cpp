#include "media/tiff_samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>

#include "lib/parallel_parts.hpp"

namespace quorvel::media {

namespace {

// One page's decoded samples, at most.
constexpr std::uint64_t MAX_PAGE_BYTES = std::uint64_t{1} << 31;
// The largest tile read whatever the page's size (a small picture is often
// written in tiles larger than itself).
constexpr std::uint64_t MAX_TILE_BYTES = std::uint64_t{64} << 20;

float half_to_float(std::uint16_t h) {
  const double sign = (h & 0x8000) != 0 ? -1 : 1;
  const int exponent = (h >> 10) & 0x1f;
  const int fraction = h & 0x3ff;
  if (exponent == 0) return static_cast<float>(sign * fraction * std::ldexp(1.0, -24));
  if (exponent == 31)
    return fraction != 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(sign * INFINITY);
  return static_cast<float>(sign * (1 + fraction / 1024.0) * std::ldexp(1.0, exponent - 15));
}

// Whether some strip or tile of the current page lies at offset 0, where
// the header is: never data the file holds, whatever its byte count says.
// libtiff puts there the strips or tiles that a page's offset list leaves
// out (a list shorter than the page needs is padded with offset 0 and byte
// count 0, or byte counts it estimates), and those past the data when it
// cuts one large uncompressed strip into many; read, they would be a
// picture of the header's own bytes.
bool data_at_header(TIFF* t) {
  const bool tiled = TIFFIsTiled(t) != 0;
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  for (std::uint32_t i = 0; i < count; ++i)
    if (TIFFGetStrileOffset(t, i) == 0) return true;
  return false;
}

// Whether a strip or tile of the current page is not all in the file: at
// offset 0 (data_at_header) or running past the end.
bool data_past_end(TIFF* t, std::uint64_t file_size) {
  const bool tiled = TIFFIsTiled(t) != 0;
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(t, i);
    const std::uint64_t bytes = TIFFGetStrileByteCount(t, i);
    if (offset == 0 || offset > file_size || bytes > file_size - offset) return true;
  }
  return false;
}

// Whether some uncompressed strip or tile of the current page holds fewer
// bytes than its rows take. Read from memory, libtiff refuses such a strip;
// read from a file, it reads the strip's size from its offset whatever its
// byte count says, and so takes in bytes that are not the strip's.
bool uncompressed_data_short(TIFF* t) {
  if (TIFFIsTiled(t)) {
    const std::uint64_t tile = TIFFTileSize64(t);
    for (std::uint32_t i = 0, count = TIFFNumberOfTiles(t); i < count; ++i)
      if (TIFFGetStrileByteCount(t, i) < tile) return true;
    return false;
  }
  std::uint32_t height = 0;
  std::uint32_t rows_per_strip = 0;
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (height == 0) return false;
  if (rows_per_strip == 0 || rows_per_strip > height) rows_per_strip = height;
  const std::uint32_t strips_per_plane = (height - 1) / rows_per_strip + 1;
  // Every strip of a plane holds rows_per_strip rows but its last.
  const std::uint64_t full = TIFFVStripSize64(t, rows_per_strip);
  const std::uint64_t last = TIFFVStripSize64(t, height - (strips_per_plane - 1) * rows_per_strip);
  for (std::uint32_t i = 0, count = TIFFNumberOfStrips(t); i < count; ++i)
    if (TIFFGetStrileByteCount(t, i) < (i % strips_per_plane == strips_per_plane - 1 ? last : full)) return true;
  return false;
}

// Data the file does not hold, refused before any of it is decoded (twice,
// for an import in bands): for uncompressed data, any strip or tile not
// all in the file or shorter than its rows, as it can never be read whole
// (a few hundred bytes can claim a page of a hundred megabytes); for
// compressed data, whose byte counts some writers get wrong and libtiff
// reads up to the file's end, one at offset 0. (A page in the old JPEG
// scheme may list no strip at all: its data is the JPEG stream its own tag
// points to.)
bool data_missing(TIFF* t, std::uint64_t file_size) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_NONE) return data_past_end(t, file_size) || uncompressed_data_short(t);
  return compression != COMPRESSION_OJPEG && data_at_header(t);
}

// How many decoded bytes one stored byte can give at most, for the codecs
// whose bound is known; 0 for the others (JPEG, ZSTD, LZMA...). Deflate
// reaches about 1,032; an LZW code of 9 bits or more gives at most 4,096
// bytes; a PackBits pair, 128.
std::uint64_t expansion_bound(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1033;
    case COMPRESSION_LZW:
      return 3641;
    default:
      return 0;
  }
}

// One strip or tile of a page and where its rows go.
struct Unit {
  std::uint32_t number;
  std::size_t plane;
  std::uint32_t y, x;
};

// How a page's strips or tiles land in its sample buffer.
struct Layout {
  bool tiled = false;
  std::uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0;
  std::size_t pixel_bytes = 0, row_bytes = 0, plane_bytes = 0;
  tmsize_t tile_size = 0;
  // Planes after the first stored this many times smaller across and
  // down (the chroma of separate YCbCr planes); 1 and 1 for full size.
  std::uint16_t chroma_x = 1, chroma_y = 1;
  // The page row at the buffer's first row (a band's first).
  std::uint32_t top = 0;
};

// Whether some strip or tile of the current page of `t` cannot hold what
// it decodes into, even at its codec's greatest ratio over the bytes the
// file holds of it: such a page can never be read whole, and is refused
// before a buffer for it is made (a few bytes can claim a strip of hundreds
// of megabytes).
bool data_too_short(TIFF* t, std::uint64_t file_size, std::uint16_t compression, const Layout& l,
                    const std::vector<Unit>& units) {
  const std::uint64_t bound = expansion_bound(compression);
  if (bound == 0) return false;
  // The codecs' own headers and ends, which a small unit may take up
  // entirely.
  constexpr std::uint64_t SLACK = 1024;
  for (const Unit& u : units) {
    const std::uint64_t offset = TIFFGetStrileOffset(t, u.number);
    const std::uint64_t bytes = TIFFGetStrileByteCount(t, u.number);
    const std::uint64_t held = offset >= file_size ? 0 : std::min(bytes, file_size - offset);
    // A tile decodes whole; a strip, the page's rows it covers.
    const std::uint64_t decoded = l.tiled ? static_cast<std::uint64_t>(l.tile_size)
                                          : std::uint64_t{std::min(l.tile_height, l.height - u.y)} * l.row_bytes;
    if (held * bound + SLACK < decoded) return true;
  }
  return false;
}

// Spreads a reduced plane's samples over a strip or tile of `columns` ×
// `rows` in place: libtiff leaves them at the start of each row's place,
// one row for every `step_y` rows, each covering `step_x` columns.
void widen_block(std::uint8_t* block, std::uint32_t columns, std::uint32_t rows, std::uint16_t step_x,
                 std::uint16_t step_y) {
  // Back to front: a sample's stored place never lies after its own.
  for (std::size_t r = rows; r-- > 0;)
    for (std::size_t c = columns; c-- > 0;) block[r * columns + c] = block[(r / step_y) * columns + c / step_x];
}

// Decodes `units` of the selected page of `t` into `buffer`; false on the
// first failure.
bool decode_units(TIFF* t, const Layout& l, const Unit* begin, const Unit* end, std::uint8_t* buffer) {
  std::vector<std::uint8_t> tile;
  if (l.tiled) tile.resize(static_cast<std::size_t>(l.tile_size));
  for (const Unit* u = begin; u != end; ++u) {
    std::uint8_t* plane = buffer + u->plane * l.plane_bytes;
    const bool widen = u->plane > 0 && (l.chroma_x > 1 || l.chroma_y > 1);
    if (l.tiled) {
      if (TIFFReadEncodedTile(t, u->number, tile.data(), l.tile_size) < 0) return false;
      if (widen) widen_block(tile.data(), l.tile_width, l.tile_height, l.chroma_x, l.chroma_y);
      const std::uint32_t rows = std::min(l.tile_height, l.height - u->y);
      const std::size_t copy = static_cast<std::size_t>(std::min(l.tile_width, l.width - u->x)) * l.pixel_bytes;
      const std::size_t tile_row = static_cast<std::size_t>(l.tile_width) * l.pixel_bytes;
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(plane + static_cast<std::size_t>(u->y - l.top + r) * l.row_bytes + u->x * l.pixel_bytes,
                    tile.data() + r * tile_row, copy);
    } else {
      const std::uint32_t rows = std::min(l.tile_height, l.height - u->y);
      const std::size_t want = static_cast<std::size_t>(rows) * l.row_bytes;
      std::uint8_t* strip = plane + static_cast<std::size_t>(u->y - l.top) * l.row_bytes;
      const tmsize_t got = TIFFReadEncodedStrip(t, u->number, strip, static_cast<tmsize_t>(want));
      // A reduced plane fills a row in every chroma_y.
      const std::size_t filled =
          widen ? static_cast<std::size_t>((rows + l.chroma_y - 1) / l.chroma_y) * l.row_bytes : want;
      if (got < 0 || static_cast<std::size_t>(got) < filled) return false;
      if (widen) widen_block(strip, l.width, rows, l.chroma_x, l.chroma_y);
    }
  }
  return true;
}

// Turns the first three of the selected page's separate 8-bit planes in
// `buffer` from YCbCr into RGB, by the page's coefficients and reference
// black and white.
bool ycbcr_to_rgb(TIFF* t, std::uint8_t* buffer, std::size_t pixels) {
  float* luma = nullptr;
  float* reference = nullptr;
  if (!TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRCOEFFICIENTS, &luma) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_REFERENCEBLACKWHITE, &reference) || luma == nullptr || reference == nullptr)
    return false;
  // libtiff's converter with the tables that follow it in one block.
  const std::size_t size = ((sizeof(TIFFYCbCrToRGB) + sizeof(long) - 1) / sizeof(long)) * sizeof(long) +
                           4 * 256 * sizeof(TIFFRGBValue) + 2 * 256 * sizeof(int) + 3 * 256 * sizeof(std::int32_t);
  std::unique_ptr<std::max_align_t[]> block(
      new std::max_align_t[(size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]);
  auto* converter = reinterpret_cast<TIFFYCbCrToRGB*>(block.get());
  if (TIFFYCbCrToRGBInit(converter, luma, reference) < 0) return false;
  std::uint8_t* y = buffer;
  std::uint8_t* cb = buffer + pixels;
  std::uint8_t* cr = buffer + 2 * pixels;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t r = 0, g = 0, b = 0;
    TIFFYCbCrtoRGB(converter, y[i], static_cast<std::int32_t>(cb[i]), static_cast<std::int32_t>(cr[i]), &r, &g, &b);
    y[i] = static_cast<std::uint8_t>(r);
    cb[i] = static_cast<std::uint8_t>(g);
    cr[i] = static_cast<std::uint8_t>(b);
  }
  return true;
}

// Pages of at least this many decoded bytes are decoded by several
// threads, each through its own reader of the same bytes.
constexpr std::uint64_t PARALLEL_BYTES = std::uint64_t{8} << 20;

}  // namespace

bool has_planes(const Page& p) {
  if (p.bits != 8 && p.bits != 16 && p.bits != 32) return false;
  if (p.format == SAMPLEFORMAT_IEEEFP && p.bits == 8) return false;
  std::uint16_t photometric = p.photometric;
  if (photometric == PHOTOMETRIC_YCBCR && p.compression == COMPRESSION_JPEG) photometric = PHOTOMETRIC_RGB;
  if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_RGB) return false;
  return p.samples >= 1;
}

SampleType sample_type(const Page& p) {
  const bool is_signed = p.format == SAMPLEFORMAT_INT;
  const bool is_float = p.format == SAMPLEFORMAT_IEEEFP;
  if (p.bits == 8) return is_signed ? SampleType::i8 : SampleType::u8;
  if (p.bits == 16) return is_float ? SampleType::f32 : is_signed ? SampleType::i16 : SampleType::u16;
  return is_float ? SampleType::f32 : is_signed ? SampleType::i32 : SampleType::u32;
}

struct PagePlan {
  std::size_t index = 0;
  const Page* page = nullptr;
  SampleType type = SampleType::u8;
  bool planar = false, jpeg_rgb = false, ycbcr_planes = false;
  std::uint64_t pixels = 0, total = 0;
  Layout layout;
  std::vector<Unit> units;
};

namespace {

// The failure of a page whose strips or tiles could not be read by `t`.
Failure read_failure(TIFF* t, std::uint64_t file_size, const std::string& first_error) {
  if (data_past_end(t, file_size)) return fail(TRUNCATED_TIFF_TEXT);
  if (first_error.empty()) return fail(BAD_TIFF_TEXT);
  return fail(std::string(BAD_TIFF_TEXT) + " (" + first_error + ")");
}

// How page `index` is decoded, with the checks that refuse it.
Result<std::shared_ptr<PagePlan>> plan_page(TiffFile& file, std::size_t index) {
  const Page& p = file.page(index);
  if (!file.select(index)) return file.damaged();
  TIFF* t = file.tif();
  auto plan = std::make_shared<PagePlan>();
  PagePlan& pl = *plan;
  pl.index = index;
  pl.page = &p;
  pl.planar = p.planar == PLANARCONFIG_SEPARATE && p.samples > 1;
  pl.type = sample_type(p);
  // JPEG's interleaved YCbCr comes out as RGB from libjpeg; separate YCbCr
  // planes come as they are stored, chroma reduced, and are turned to RGB
  // once read.
  const bool jpeg_ycbcr = p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR;
  pl.jpeg_rgb = jpeg_ycbcr && !pl.planar;
  pl.ycbcr_planes = jpeg_ycbcr && pl.planar;
  if (pl.jpeg_rgb) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  pl.pixels = std::uint64_t{p.width} * p.height;
  if (pl.pixels == 0) return fail(BAD_TIFF_TEXT);
  if (pl.pixels > MAX_PIXELS) return fail(too_large_text(p.width, p.height));
  const std::size_t bytes_per = p.bits / 8;
  pl.total = pl.pixels * p.samples * bytes_per;
  if (pl.total > MAX_PAGE_BYTES) return fail(too_large_text(p.width, p.height));

  file.clear_error();
  Layout& l = pl.layout;
  l.tiled = TIFFIsTiled(t) != 0;
  l.width = p.width;
  l.height = p.height;
  const std::size_t planes = pl.planar ? p.samples : 1;
  l.pixel_bytes = (pl.planar ? 1 : p.samples) * bytes_per;
  l.row_bytes = static_cast<std::size_t>(p.width) * l.pixel_bytes;
  l.plane_bytes = l.row_bytes * p.height;
  if (pl.ycbcr_planes) {
    if (p.bits != 8 || p.samples < 3) return fail(UNSUPPORTED_PIXELS_TEXT);
    TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &l.chroma_x, &l.chroma_y);
    auto valid = [](std::uint16_t step) { return step == 1 || step == 2 || step == 4; };
    if (!valid(l.chroma_x) || !valid(l.chroma_y)) return fail(UNSUPPORTED_PIXELS_TEXT);
  }
  if (data_missing(t, file.size())) return fail(TRUNCATED_TIFF_TEXT);
  std::vector<Unit>& units = pl.units;
  if (l.tiled) {
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &l.tile_width);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &l.tile_height);
    l.tile_size = TIFFTileSize(t);
    if (l.tile_width == 0 || l.tile_height == 0 || l.tile_size <= 0) return read_failure(t, file.size(), file.first_error());
    // Each reading thread holds a tile: one claimed far larger than the
    // page (a few bytes can claim 65,536 × 65,536) is damage, not a layout.
    if (static_cast<std::uint64_t>(l.tile_size) > std::max<std::uint64_t>(4 * pl.total, MAX_TILE_BYTES))
      return fail(BAD_TIFF_TEXT);
    if (static_cast<std::uint64_t>(l.tile_width) * l.pixel_bytes * l.tile_height >
        static_cast<std::uint64_t>(l.tile_size))
      return read_failure(t, file.size(), file.first_error());
    const std::uint64_t count = std::uint64_t{(p.width + l.tile_width - 1) / l.tile_width} *
                                ((p.height + l.tile_height - 1) / l.tile_height) * planes;
    if (count > TIFFNumberOfTiles(t)) return read_failure(t, file.size(), file.first_error());
    units.reserve(count);
    for (std::size_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t y = 0; y < p.height; y += l.tile_height)
        for (std::uint32_t x = 0; x < p.width; x += l.tile_width)
          units.push_back({TIFFComputeTile(t, x, y, 0, static_cast<std::uint16_t>(plane)), plane, y, x});
  } else {
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0 || rows_per_strip > p.height) rows_per_strip = p.height;
    l.tile_height = rows_per_strip;
    const std::uint32_t strips_per_plane = (p.height + rows_per_strip - 1) / rows_per_strip;
    if (static_cast<std::uint64_t>(strips_per_plane) * planes > TIFFNumberOfStrips(t))
      return read_failure(t, file.size(), file.first_error());
    units.reserve(std::size_t{strips_per_plane} * planes);
    for (std::size_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t k = 0; k < strips_per_plane; ++k)
        units.push_back({static_cast<std::uint32_t>(plane * strips_per_plane + k), plane, k * rows_per_strip, 0});
  }
  if (data_too_short(t, file.size(), p.compression, l, units)) return read_failure(t, file.size(), "");
  return plan;
}

// A reader of its own for another thread, on the plan's page.
bool open_reader(TiffFile& reader, const PagePlan& pl) {
  if (!reader.open() || !reader.select(pl.index)) return false;
  if (pl.jpeg_rgb) TIFFSetField(reader.tif(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  return true;
}

}  // namespace

Result<Samples> read_samples(TiffFile& file, std::size_t index) {
  TRY_ASSIGN(std::shared_ptr<PagePlan> plan, plan_page(file, index));
  const PagePlan& pl = *plan;
  const Page& p = *pl.page;
  const Layout& l = pl.layout;
  const std::vector<Unit>& units = pl.units;
  TIFF* t = file.tif();
  Samples s;
  s.width = p.width;
  s.height = p.height;
  s.samples = p.samples;
  s.planar = pl.planar;
  s.type = pl.type;
  // Not zeroed: a page that fails half-way never touches the rest.
  s.buffer.reset(new (std::nothrow) std::uint8_t[pl.total]);
  if (!s.buffer) return fail(too_large_text(p.width, p.height));

  // Contiguous runs of units per thread; the first on this reader.
  const unsigned threads = pl.total >= PARALLEL_BYTES ? part_count(units.size(), 2) : 1;
  std::vector<std::string> errors(threads);
  std::vector<char> failed(threads, 0);
  for_parts(units.size(), threads, [&](unsigned k, std::size_t from, std::size_t to) {
    if (k == 0) {
      failed[0] = !decode_units(t, l, units.data() + from, units.data() + to, s.buffer.get());
      errors[0] = file.first_error();
      return;
    }
    TiffFile reader(file.source());
    if (!open_reader(reader, pl)) {
      failed[k] = 1;
      errors[k] = reader.first_error();
      return;
    }
    failed[k] = !decode_units(reader.tif(), l, units.data() + from, units.data() + to, s.buffer.get());
    errors[k] = reader.first_error();
  });
  for (unsigned k = 0; k < threads; ++k)
    if (failed[k]) return read_failure(t, file.size(), errors[k]);
  if (pl.ycbcr_planes && !ycbcr_to_rgb(t, s.buffer.get(), pl.pixels)) return fail(UNSUPPORTED_PIXELS_TEXT);
  if (p.bits == 16 && p.format == SAMPLEFORMAT_IEEEFP) {
    const std::size_t count = pl.pixels * p.samples;
    s.floats.resize(count);
    const auto* halves = reinterpret_cast<const std::uint16_t*>(s.buffer.get());
    for (std::size_t i = 0; i < count; ++i) s.floats[i] = half_to_float(halves[i]);
    s.buffer.reset();
  }
  return s;
}

Result<std::shared_ptr<const PagePlan>> plan_bands(TiffFile& file, std::size_t index) {
  TRY_ASSIGN(std::shared_ptr<PagePlan> plan, plan_page(file, index));
  const Page& p = *plan->page;
  // Separate YCbCr planes are turned to RGB whole, half floats widened whole.
  if (plan->ycbcr_planes || (p.bits == 16 && p.format == SAMPLEFORMAT_IEEEFP)) return std::shared_ptr<const PagePlan>{};
  return std::shared_ptr<const PagePlan>(std::move(plan));
}

std::uint32_t band_unit_rows(const PagePlan& plan) { return plan.layout.tile_height; }

std::size_t band_row_bytes(const PagePlan& plan) {
  return plan.layout.row_bytes * (plan.planar ? plan.page->samples : 1);
}

Status read_band(TiffFile& reader, const PagePlan& plan, std::uint32_t first, std::uint32_t count,
                 std::uint8_t* buffer, std::uint32_t from, std::uint32_t to) {
  if (reader.tif() == nullptr && !open_reader(reader, plan)) return reader.damaged();
  if (!reader.select(plan.index)) return reader.damaged();
  Layout l = plan.layout;
  l.top = first;
  l.plane_bytes = l.row_bytes * count;
  reader.clear_error();
  // The units of rows [from, to), plane after plane.
  for (auto it = plan.units.begin(); it != plan.units.end();) {
    auto stop = it;
    while (stop != plan.units.end() && stop->plane == it->plane) ++stop;
    const auto begin = std::lower_bound(it, stop, from, [](const Unit& u, std::uint32_t y) { return u.y < y; });
    const auto end = std::lower_bound(begin, stop, to, [](const Unit& u, std::uint32_t y) { return u.y < y; });
    const Unit* units = plan.units.data();
    if (!decode_units(reader.tif(), l, units + (begin - plan.units.begin()), units + (end - plan.units.begin()), buffer))
      return read_failure(reader.tif(), reader.size(), reader.first_error());
    it = stop;
  }
  return {};
}

std::vector<PlaneView> band_views(const PagePlan& plan, const std::uint8_t* buffer, std::uint32_t count) {
  Samples shape;
  shape.type = plan.type;
  shape.width = plan.page->width;
  shape.height = count;
  shape.samples = plan.page->samples;
  shape.planar = plan.planar;
  const std::size_t pixels = std::size_t{shape.width} * count;
  std::vector<PlaneView> out;
  for (std::size_t k = 0; k < std::min<std::size_t>(shape.samples, MAX_CHANNELS); ++k) {
    if (shape.planar)
      out.push_back({shape.type, buffer, k * pixels, 1, pixels});
    else
      out.push_back({shape.type, buffer, k, shape.samples, pixels});
  }
  return out;
}

Result<Raster> page_to_rgba(TiffFile& file, std::size_t index) {
  const Page& p = file.page(index);
  if (!file.select(index)) return file.damaged();
  TIFF* t = file.tif();
  const std::uint64_t pixels = std::uint64_t{p.width} * p.height;
  if (pixels == 0) return fail(BAD_TIFF_TEXT);
  if (pixels > MAX_PIXELS) return fail(too_large_text(p.width, p.height));
  // Extra samples marked as of no known kind: libtiff then neither
  // multiplies the colours by an alpha nor blends them with it.
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_kinds = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_kinds) && extra_count > 0) {
    std::vector<std::uint16_t> unspecified(extra_count, EXTRASAMPLE_UNSPECIFIED);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, extra_count, unspecified.data());
  }
  if (data_missing(t, file.size())) return fail(TRUNCATED_TIFF_TEXT);
  char message[1024] = {};
  if (!TIFFRGBAImageOK(t, message)) return fail(UNSUPPORTED_PIXELS_TEXT);
  TIFFRGBAImage image;
  if (!TIFFRGBAImageBegin(&image, t, 1, message)) return fail(UNSUPPORTED_PIXELS_TEXT);
  image.req_orientation = image.orientation;
  // Tiled pages are rendered as wide as their tiles reach (within the
  // largest picture): libtiff's grey renderers with extra samples misplace
  // the samples of a tile cut off at the right edge. The columns past the
  // page are dropped below.
  std::uint32_t stride = p.width;
  if (TIFFIsTiled(t)) {
    std::uint32_t tile_width = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_width);
    const std::uint64_t padded =
        tile_width > 0 ? (std::uint64_t{p.width} + tile_width - 1) / tile_width * tile_width : p.width;
    if (padded * p.height <= MAX_PIXELS) stride = static_cast<std::uint32_t>(padded);
  }
  const std::uint64_t cells = std::uint64_t{stride} * p.height;
  std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow) std::uint32_t[cells]);
  if (!raster) {
    TIFFRGBAImageEnd(&image);
    return fail(too_large_text(p.width, p.height));
  }
  file.clear_error();
  image.width = stride;
  const int ok = TIFFRGBAImageGet(&image, raster.get(), stride, p.height);
  TIFFRGBAImageEnd(&image);
  if (!ok) {
    if (data_past_end(t, file.size())) return fail(TRUNCATED_TIFF_TEXT);
    return file.damaged();
  }
  auto at = [&](std::size_t i) { return raster[(i / p.width) * stride + i % p.width]; };
  bool grey = true;
  for (std::size_t i = 0; i < pixels && grey; ++i) {
    const std::uint32_t v = at(i);
    if (TIFFGetR(v) != TIFFGetG(v) || TIFFGetR(v) != TIFFGetB(v)) grey = false;
  }
  Raster out;
  out.width = p.width;
  out.height = p.height;
  out.channels = grey ? 1 : 3;
  out.pixels.resize(pixels * out.channels);
  std::uint8_t* o = out.pixels.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t v = at(i);
    *o++ = static_cast<std::uint8_t>(TIFFGetR(v));
    if (grey) continue;
    *o++ = static_cast<std::uint8_t>(TIFFGetG(v));
    *o++ = static_cast<std::uint8_t>(TIFFGetB(v));
  }
  return out;
}

}  // namespace quorvel::media
