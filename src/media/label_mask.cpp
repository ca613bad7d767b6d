#include "media/label_mask.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "media/png_read.hpp"

namespace quorvel::media {

namespace {

// libpng reports errors through a callback that must not return.
struct PngFailure {
  std::jmp_buf jump;
  char message[512] = {0};
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message ? message : "PNG inválido");
  std::longjmp(failure->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct Record {
  std::uint32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  std::uint64_t count = 0;
  bool seen = false;
};

// Everything that changes while libpng runs lives on the heap, behind a
// pointer fixed before setjmp, so nothing is lost when an error jumps back.
struct Work {
  std::vector<Record> records = std::vector<Record>(65536);
  std::vector<std::uint16_t> order;  // labels in the order first seen
  std::vector<png_byte> row;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void visit(Work& work, std::uint32_t label, std::uint32_t x, std::uint32_t y) {
  Record& r = work.records[label];
  if (!r.seen) {
    r = Record{x, y, x, y, 0, true};
    work.order.push_back(static_cast<std::uint16_t>(label));
  }
  r.min_x = std::min(r.min_x, x);
  r.min_y = std::min(r.min_y, y);
  r.max_x = std::max(r.max_x, x);
  r.max_y = std::max(r.max_y, y);
  ++r.count;
}

}  // namespace

Json Segmentation::to_json() const {
  Json list = Json::array();
  for (const CellBox& c : cells) list.push_back(Json{{"x", c.x}, {"y", c.y}, {"w", c.w}, {"h", c.h}, {"area", c.area}});
  return Json{{"width", width}, {"height", height}, {"cells", std::move(list)}};
}

Result<Segmentation> read_mask(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(std::strerror(errno));
  // libpng sizes a chunk's buffer by its declared length before it reads
  // the chunk: a mask whose chunks claim more than the file holds is
  // refused first.
  if (!png_file_chunks_fit(file.get())) return fail(DAMAGED_MASK_TEXT);

  auto failure = std::make_unique<PngFailure>();
  auto work = std::make_unique<Work>();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure.get(), on_png_error, on_png_warning);
  if (!png) return fail("No se pudo iniciar el lector de PNG");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return fail("No se pudo iniciar el lector de PNG");
  }
  if (setjmp(failure->jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(failure->message);
  }

  png_init_io(png, file.get());
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  // Samples as stored; 1-, 2- and 4-bit samples become one byte each.
  if (depth < 8) png_set_packing(png);
  png_read_update_info(png, info);
  const std::size_t channels = png_get_channels(png, info);
  const std::size_t sample_bytes = depth == 16 ? 2 : 1;
  const std::size_t stride = channels * sample_bytes;
  work->row.resize(png_get_rowbytes(png, info));

  // An interlaced image is read as its seven reduced images, each pixel put
  // back at its own place; no full image is ever held.
  const int passes = interlaced ? 7 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
    png_uint_32 cols = interlaced ? PNG_PASS_COLS(width, pass) : width;
    if (rows == 0 || cols == 0) continue;  // libpng skips empty passes too
    for (png_uint_32 r = 0; r < rows; ++r) {
      png_read_row(png, work->row.data(), nullptr);
      std::uint32_t y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
      const png_byte* p = work->row.data();
      for (png_uint_32 c = 0; c < cols; ++c, p += stride) {
        std::uint32_t label = sample_bytes == 2 ? (std::uint32_t(p[0]) << 8 | p[1]) : p[0];
        if (label == 0) continue;
        visit(*work, label, interlaced ? PNG_COL_FROM_PASS_COL(c, pass) : c, y);
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);

  Segmentation result;
  result.width = width;
  result.height = height;
  result.cells.reserve(work->order.size());
  for (std::uint16_t label : work->order) {
    const Record& r = work->records[label];
    auto area = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.count, std::numeric_limits<std::uint32_t>::max()));
    result.cells.push_back(CellBox{r.min_x, r.min_y, r.max_x - r.min_x + 1, r.max_y - r.min_y + 1, area});
  }
  std::stable_sort(result.cells.begin(), result.cells.end(),
                   [](const CellBox& a, const CellBox& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return result;
}

}  // namespace quorvel::media
