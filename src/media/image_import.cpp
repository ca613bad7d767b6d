#include "media/image_import.hpp"

#include <png.h>
#include <stdio.h>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "media/local_files.hpp"
#include "media/png.hpp"
#include "media/png_read.hpp"
#include "media/raw.hpp"
#include "platform/memory_pages.hpp"
#include "storage/store.hpp"

namespace quorvel::media {

namespace {

constexpr std::array<std::string_view, 11> RAW_EXTENSIONS = {"raw", "dng", "cr2", "nef", "nrw", "arw",
                                                             "orf", "rw2", "raf", "pef", "srw"};

std::string extension_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The small versions of a decoded picture; a failure only means they are
// made later from the stored file.
std::optional<SmallVersions> small_of(const Raster& raster) {
  auto made = small_versions(raster.pixels.data(), raster.width, raster.height, raster.channels, IMPORT_DISPLAY_SIDE);
  if (!made) return std::nullopt;
  return std::move(made).value();
}

Result<Bytes> encode(const Raster& raster) {
  PngPixels p;
  p.width = raster.width;
  p.height = raster.height;
  p.channels = raster.channels;
  p.bit_depth = 8;
  p.data = raster.pixels.data();
  return encode_png(p);
}

// ---------------------------------------------------------------------------
// PNG

enum class PngOutcome { ok, damaged, too_large, no_memory };

// libpng with its longjmp: only trivially destructible locals here; the
// pixel buffer is handed in, sized by `size` once the header is known.
struct PngRead {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0, channels = 0;
  std::uint8_t* pixels = nullptr;
  // Left uninitialised: a damaged file whose header claims a large picture
  // fails on its first missing row without the whole buffer being touched.
  std::unique_ptr<std::uint8_t[]>* buffer = nullptr;
  std::vector<png_bytep>* rows = nullptr;
};

PngOutcome read_png(const Bytes& bytes, PngRead& r) {
  auto body = [&r](png_structp png, png_infop info, volatile PngOutcome& outcome) {
    png_read_info(png, info);
    png_get_IHDR(png, info, &r.width, &r.height, &r.bit_depth, &r.colour_type, &r.interlace, nullptr, nullptr);
    if (std::uint64_t{r.width} * r.height > MAX_PIXELS) {
      outcome = PngOutcome::too_large;
      png_error(png, "too large");
    }
    const PngRowLayout layout = png_read_as_8bit(png, info, r.width);
    r.channels = layout.channels;
    const std::size_t row_bytes = layout.row_bytes;
    try {
      r.buffer->reset(new std::uint8_t[row_bytes * r.height]);
      r.rows->resize(r.height);
    } catch (const std::bad_alloc&) {
      outcome = PngOutcome::no_memory;
      png_error(png, "out of memory");
    }
    for (png_uint_32 y = 0; y < r.height; ++y) (*r.rows)[y] = r.buffer->get() + y * row_bytes;
    png_read_image(png, r.rows->data());
    png_read_end(png, nullptr);
  };
  return png_read_with(bytes, PngOutcome::ok, PngOutcome::damaged, PngOutcome::no_memory, body);
}

Result<ImportedPicture> import_png(const Bytes& bytes) {
  std::unique_ptr<std::uint8_t[]> buffer;
  std::vector<png_bytep> rows;
  PngRead r;
  r.buffer = &buffer;
  r.rows = &rows;
  switch (read_png(bytes, r)) {
    case PngOutcome::ok:
      break;
    case PngOutcome::too_large:
      return fail(too_large_text(r.width, r.height));
    case PngOutcome::no_memory:
      return fail("No hay memoria suficiente para decodificar la imagen");
    case PngOutcome::damaged:
      return fail(UNREADABLE_IMAGE_TEXT);
  }
  ImportedPicture out;
  out.width = r.width;
  out.height = r.height;
  out.format = "png";
  const bool stored_as_is = r.bit_depth == 8 && (r.colour_type == PNG_COLOR_TYPE_GRAY || r.colour_type == PNG_COLOR_TYPE_RGB ||
                                                 r.colour_type == PNG_COLOR_TYPE_RGB_ALPHA);
  if (stored_as_is) {
    out.png = bytes;
    return out;
  }
  PngPixels p;
  p.width = r.width;
  p.height = r.height;
  p.channels = r.channels;
  p.data = buffer.get();
  TRY_ASSIGN(out.png, encode_png(p));
  return out;
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpeg_on_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  std::longjmp(errors->jump, 1);
}

void jpeg_on_message(j_common_ptr) {}

// libjpeg only warns when the data ends early and paints the rest grey; such
// a file is refused as damaged, like a cut PNG or TIFF (and a few bytes can
// no longer claim a huge picture to be painted). Other warnings of damaged
// data it recovers from stay warnings.
void jpeg_on_warning(j_common_ptr info, int level) {
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jpeg_on_error(info);
}

// The EXIF orientation (1 to 8) of an APP1 marker, or 1.
int exif_orientation(const jpeg_saved_marker_ptr markers) {
  for (jpeg_saved_marker_ptr m = markers; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    const std::uint8_t* t = m->data + 6;
    const std::size_t size = m->data_length - 6;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) continue;
    auto u16 = [&](std::size_t at) -> std::uint32_t {
      return little ? t[at] | (t[at + 1] << 8) : (t[at] << 8) | t[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t { return little ? (u16(at + 2) << 16) | u16(at) : (u16(at) << 16) | u16(at + 2); };
    const std::uint32_t ifd = u32(4);
    if (ifd > size || size - ifd < 2) continue;
    const std::uint32_t count = u16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t entry = ifd + 2 + static_cast<std::size_t>(i) * 12;
      if (entry + 12 > size) break;
      if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
        const std::uint32_t v = u16(entry + 8);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
      }
    }
  }
  return 1;
}

// `raster` turned upright by an EXIF orientation.
Raster orient(Raster in, int orientation) {
  if (orientation <= 1) return in;
  const bool transpose = orientation >= 5;
  Raster out;
  out.channels = in.channels;
  out.width = transpose ? in.height : in.width;
  out.height = transpose ? in.width : in.height;
  out.pixels.resize(in.pixels.size());
  const std::size_t c = static_cast<std::size_t>(in.channels);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // The source pixel shown at (x, y).
      std::uint32_t sx = 0, sy = 0;
      switch (orientation) {
        case 2: sx = in.width - 1 - x; sy = y; break;
        case 3: sx = in.width - 1 - x; sy = in.height - 1 - y; break;
        case 4: sx = x; sy = in.height - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = in.height - 1 - x; break;
        case 7: sx = in.width - 1 - y; sy = in.height - 1 - x; break;
        case 8: sx = in.width - 1 - y; sy = x; break;
        default: sx = x; sy = y; break;
      }
      std::memcpy(out.pixels.data() + (static_cast<std::size_t>(y) * out.width + x) * c,
                  in.pixels.data() + (static_cast<std::size_t>(sy) * in.width + sx) * c, c);
    }
  }
  return out;
}

enum class JpegOutcome { ok, damaged, too_large, no_memory };

// Whether a picture of one Huffman-coded scan, whose header `info` has
// been read, claims more blocks than `size` bytes can hold: every block
// takes at least two bits (its DC difference and an end of block), so such
// a file ends early and would be refused once the rows it holds were
// decoded, after its whole buffer was made. Half the least is allowed, as
// a picture may end within its last rows of blocks.
bool data_too_short(jpeg_decompress_struct& info, std::size_t size) {
  if (info.progressive_mode || info.arith_code || jpeg_has_multiple_scans(&info)) return false;
  std::uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c)
    blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
  return std::uint64_t{size} * 8 < blocks;
}

JpegOutcome read_jpeg(const Bytes& bytes, Raster& raster, int& orientation, std::uint64_t& width, std::uint64_t& height) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_on_error;
  errors.manager.output_message = jpeg_on_message;
  errors.manager.emit_message = jpeg_on_warning;
  volatile JpegOutcome outcome = JpegOutcome::damaged;
  volatile bool created = false;
  if (setjmp(errors.jump)) {
    if (created) jpeg_destroy_decompress(&info);
    return outcome;
  }
  jpeg_create_decompress(&info);
  created = true;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&info, TRUE);
  width = info.image_width;
  height = info.image_height;
  if (width * height > MAX_PIXELS) {
    outcome = JpegOutcome::too_large;
    jpeg_destroy_decompress(&info);
    return outcome;
  }
  if (data_too_short(info, bytes.size())) {
    jpeg_destroy_decompress(&info);
    return outcome;
  }
  orientation = exif_orientation(info.marker_list);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  if (cmyk) info.out_color_space = JCS_CMYK;
  else if (info.num_components == 1) info.out_color_space = JCS_GRAYSCALE;
  else info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const std::size_t components = static_cast<std::size_t>(info.output_components);
  const std::size_t row_bytes = static_cast<std::size_t>(info.output_width) * components;
  std::uint8_t* pixels = nullptr;
  try {
    raster.width = info.output_width;
    raster.height = info.output_height;
    raster.channels = cmyk ? 3 : static_cast<int>(components);
    // Reserved, and grown a row at a time as rows arrive: a damaged file
    // whose header claims a huge picture fails without the whole buffer
    // being written first.
    raster.pixels.reserve(row_bytes * info.output_height);
    pixels = raster.pixels.data();
  } catch (const std::bad_alloc&) {
    outcome = JpegOutcome::no_memory;
    jpeg_destroy_decompress(&info);
    return outcome;
  }
  // In a picture of one scan, rows are decoded as they are read (at most two
  // rows of blocks ahead). When the decoder has met the end marker, or a
  // marker that damage put in the data, while more rows of blocks remain,
  // the data ended early; the arithmetic decoder would fill in the rest
  // without a warning.
  const bool one_scan = !jpeg_has_multiple_scans(&info);
  const JDIMENSION block_rows = static_cast<JDIMENSION>(info.max_v_samp_factor) * DCTSIZE;
  while (info.output_scanline < info.output_height) {
    raster.pixels.resize((static_cast<std::size_t>(info.output_scanline) + 1) * row_bytes);  // within the reserved capacity
    JSAMPROW row = pixels + static_cast<std::size_t>(info.output_scanline) * row_bytes;
    jpeg_read_scanlines(&info, &row, 1);
    const int marker = info.unread_marker;
    // Restart markers belong in the data only when the file declares an interval.
    const bool restart = info.restart_interval != 0 && marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
    if (one_scan && marker != 0 && !restart && info.output_scanline + 3 * block_rows < info.output_height) {
      jpeg_destroy_decompress(&info);
      return outcome;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (cmyk) {
    // Adobe's inverted CMYK: each channel times K.
    const std::size_t n = static_cast<std::size_t>(raster.width) * raster.height;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* s = pixels + i * 4;
      std::uint8_t* d = pixels + i * 3;
      const unsigned k = s[3];
      const std::uint8_t r = static_cast<std::uint8_t>(s[0] * k / 255), g = static_cast<std::uint8_t>(s[1] * k / 255),
                         b = static_cast<std::uint8_t>(s[2] * k / 255);
      d[0] = r;
      d[1] = g;
      d[2] = b;
    }
    raster.pixels.resize(n * 3);
  }
  return JpegOutcome::ok;
}

Result<ImportedPicture> import_jpeg(const Bytes& bytes) {
  Raster raster;
  int orientation = 1;
  std::uint64_t width = 0, height = 0;
  switch (read_jpeg(bytes, raster, orientation, width, height)) {
    case JpegOutcome::ok:
      break;
    case JpegOutcome::too_large:
      return fail(too_large_text(width, height));
    case JpegOutcome::no_memory:
      return fail("No hay memoria suficiente para decodificar la imagen");
    case JpegOutcome::damaged:
      return fail(UNREADABLE_IMAGE_TEXT);
  }
  raster = orient(std::move(raster), orientation);
  ImportedPicture out;
  out.width = raster.width;
  out.height = raster.height;
  out.format = "jpg";
  TRY_ASSIGN(out.png, encode(raster));
  out.small = small_of(raster);
  return out;
}

// ---------------------------------------------------------------------------

// Writes a file's pieces, in order, on a thread of its own: the picture's
// next bands are composed and compressed while the disk takes what is done.
// Where no thread can be started, each piece is written as it comes.
class PieceWriter {
 public:
  explicit PieceWriter(const storage::BlockWriter& write) : write_(write) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Written as they come.
    }
  }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() { (void)finish(); }

  // Queues `piece`; answers an earlier piece's failure, if any.
  Status push(Bytes piece) {
    if (!thread_.joinable()) {
      if (!failure_.empty()) return fail(failure_);
      return write(piece);
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (!failure_.empty()) return fail(failure_);
    queue_.push_back(std::move(piece));
    wake_.notify_one();
    return {};
  }

  // Once every piece is written: the first failure, if any.
  Status finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        wake_.notify_one();
      }
      thread_.join();
    }
    if (!failure_.empty()) return fail(failure_);
    return {};
  }

 private:
  Status write(const Bytes& piece) {
    Status written = write_(piece.data(), piece.size());
    if (!written) failure_ = written.error();
    return written;
  }

  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Bytes piece = std::move(queue_.front());
      queue_.pop_front();
      // After a failure the rest is dropped: the file is not kept.
      if (!failure_.empty()) continue;
      hold.unlock();
      Status written = write_(piece.data(), piece.size());
      piece = Bytes{};
      hold.lock();
      if (!written) failure_ = written.error();
    }
  }

  const storage::BlockWriter& write_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Bytes> queue_;
  bool closed_ = false;
  std::string failure_;
};

// Takes the composed picture band after band: each band is compressed into
// the stored PNG by every core while one more thread reduces it into the
// small versions, then the band is let go. Given a writer, the PNG goes to
// it as it is made instead of being held.
class ImportRows : public RowSink {
 public:
  explicit ImportRows(PieceWriter* writer = nullptr) : writer_(writer) {}

  Status begin(std::uint32_t width, std::uint32_t height, int channels) override {
    PngPixels shape;
    shape.width = width;
    shape.height = height;
    shape.channels = channels;
    PngPieceSink sink;
    if (writer_) sink = [writer = writer_](Bytes piece) { return writer->push(std::move(piece)); };
    png_.emplace(shape, 0, std::move(sink));
    small_.emplace(width, height, channels, IMPORT_DISPLAY_SIDE);
    // Bands of whole strips, about BAND_BYTES each.
    const std::size_t row_bytes = std::size_t{width} * channels;
    const std::size_t strip = png_->strip_rows();
    band_rows_ = static_cast<std::uint32_t>(std::max<std::size_t>(1, BAND_BYTES / (strip * row_bytes)) * strip);
    return {};
  }
  std::uint32_t band_rows() const override { return band_rows_; }
  Status add(const std::uint8_t* rows, std::uint32_t first, std::uint32_t count) override {
    // A failure of the small versions only means they are made later from
    // the stored file.
    auto small = std::async(std::launch::async, [&] {
      if (small_ && !small_->add(rows, first, count)) small_.reset();
    });
    Status compressed = png_->add(rows, 0, first, count);
    small.get();
    return compressed;
  }
  Result<Bytes> png() { return png_->finish(); }
  std::uint64_t png_size() const { return png_ ? png_->size() : 0; }
  std::optional<SmallVersions> small() {
    if (!small_) return std::nullopt;
    auto made = small_->finish();
    if (!made) return std::nullopt;
    return std::move(made).value();
  }

 private:
  static constexpr std::size_t BAND_BYTES = std::size_t{8} << 20;
  PieceWriter* writer_ = nullptr;
  std::optional<PngBandEncoder> png_;
  std::optional<SmallVersionsMaker> small_;
  std::uint32_t band_rows_ = 1;
};

// The TIFF in `source` imported; given a writer, its PNG goes there as it
// is made (`png` stays empty, `png_size` says how long it is).
Result<ImportedPicture> import_tiff(const TiffSource& source, PieceWriter* writer = nullptr) {
  ImportRows rows(writer);
  TRY_ASSIGN(DecodedTiff tiff, decode_tiff(source, rows));
  ImportedPicture out;
  out.width = tiff.width;
  out.height = tiff.height;
  out.format = "tif";
  out.bit_depth = tiff.bit_depth;
  out.channels = tiff.channels;
  out.channel_names = std::move(tiff.channel_names);
  if (tiff.pixel_size_um && *tiff.pixel_size_um > 0) {
    out.pixel_size_um = tiff.pixel_size_um;
    Json from = {{"kind", tiff.pixel_size_from}};
    if (tiff.pixel_size_from == "resolution") {
      from["unit"] = tiff.pixel_size_unit;
      from["perUnit"] = tiff.pixel_size_per_unit;
    }
    out.pixel_size_from = std::move(from);
  }
  // The decoded samples are gone by now: the file is put together from
  // its compressed strips.
  TRY_ASSIGN(out.png, rows.png());
  out.png_size = rows.png_size();
  out.small = rows.small();
  return out;
}

// The developed PNG is stored as it is; its size is in IHDR.
Result<ImportedPicture> developed_raw(Bytes png) {
  if (png.size() < 33) return fail(UNREADABLE_IMAGE_TEXT);
  ImportedPicture out;
  out.width = be32(png.data() + 16);
  out.height = be32(png.data() + 20);
  out.format = "raw";
  out.png = std::move(png);
  return out;
}

Result<ImportedPicture> import_raw(const std::string& name, const Bytes& bytes) {
  TRY_ASSIGN(Bytes png, decode_raw(bytes, name));
  return developed_raw(std::move(png));
}

}  // namespace

std::string image_format_name(const std::string& name) {
  const std::string ext = extension_of(name);
  if (ext == "tif" || ext == "tiff") return "tif";
  if (ext == "jpg" || ext == "jpeg") return "jpg";
  if (std::find(RAW_EXTENSIONS.begin(), RAW_EXTENSIONS.end(), ext) != RAW_EXTENSIONS.end()) return "raw";
  return ext;
}

Result<ImportedPicture> decode_picture(const std::string& name, const Bytes& bytes) {
  const std::string format = image_format_name(name);
  if (format == "tif") return import_tiff(TiffSource{bytes.data(), -1, bytes.size()});
  if (format == "jpg" || format == "png") {
    // As a web view would, by what the bytes are rather than by the name:
    // a JPEG saved as ".png" still opens. The record keeps the name's format.
    const bool png = png_signature(bytes.data(), bytes.size());
    const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
    if (!png && !jpeg) return fail(UNREADABLE_IMAGE_TEXT);
    TRY_ASSIGN(ImportedPicture picture, png ? import_png(bytes) : import_jpeg(bytes));
    picture.format = format;
    return picture;
  }
  if (format == "raw") return import_raw(name, bytes);
  return fail(UNSUPPORTED_TYPE_TEXT);
}

Json describe(const ImportedPicture& picture) {
  Json out = {{"width", picture.width},
              {"height", picture.height},
              {"format", picture.format},
              {"bitDepth", picture.bit_depth},
              {"bytes", picture.png.empty() ? picture.png_size : picture.png.size()}};
  if (picture.channels) out["channels"] = *picture.channels;
  if (!picture.channel_names.empty()) out["channelNames"] = picture.channel_names;
  if (picture.pixel_size_um) out["pixelSizeUm"] = *picture.pixel_size_um;
  if (picture.pixel_size_um && picture.pixel_size_from) out["pixelSizeFrom"] = *picture.pixel_size_from;
  return out;
}

namespace {

// Where image `image` of `project` is stored: checked before any decoding.
Result<std::filesystem::path> import_target(const std::string& root, const std::string& project,
                                            const std::string& image) {
  TRY_ASSIGN(std::filesystem::path path, storage::image_path(root, project, image));
  TRY(storage::inside_projects_folder(root, path.parent_path()));
  return path;
}

// The picture's PNG written to `path`, unless it is there already (written
// while it was made), and its small versions kept for the first showing.
Result<Json> store(const std::filesystem::path& path, ImportedPicture& picture, bool written) {
  if (!written) TRY(storage::write_atomic(path, picture.png));
  if (picture.small) remember_small_versions(path, std::move(*picture.small));
  return describe(picture);
}

// store, then the memory the picture's work left with the allocator goes
// back to the system: the window shows the picture next, and needs it more.
Result<Json> store_and_trim(const std::filesystem::path& path, ImportedPicture picture, bool written = false) {
  Result<Json> answer = store(path, picture, written);
  picture = ImportedPicture{};
  platform::trim_free_memory();
  return answer;
}

// A picked TIFF imported straight into its stored file: the PNG is written
// as its bands are compressed, through the same temporary file and rename
// as any stored image, so it is never held whole and the writing overlaps
// the decoding. A failure leaves no file.
Result<ImportedPicture> import_tiff_into(const std::filesystem::path& path, const TiffSource& source) {
  Result<ImportedPicture> picture = fail(UNREADABLE_IMAGE_TEXT);
  TRY(storage::write_atomic_streamed(path, [&](const storage::BlockWriter& write) -> Status {
    PieceWriter writer(write);
    picture = import_tiff(source, &writer);
    Status written = writer.finish();
    if (!picture) return fail(picture.error());
    return written;
  }));
  return picture;
}

}  // namespace

Result<Json> import_image(const std::string& root, const std::string& project, const std::string& image,
                          const std::string& name, const Bytes& bytes) {
  TRY_ASSIGN(std::filesystem::path path, import_target(root, project, image));
  TRY_ASSIGN(ImportedPicture picture, decode_picture(name, bytes));
  return store_and_trim(path, std::move(picture));
}

Result<Json> import_image_file(const std::string& root, const std::string& project, const std::string& image,
                               const std::string& name, const std::string& file) {
  TRY_ASSIGN(std::filesystem::path path, import_target(root, project, image));
  ImportedPicture picture;
  if (image_format_name(name) == "raw") {
    // A camera RAW is developed where it lies: no copy in memory, no
    // temporary file.
    TRY(check_local_file(file));
    TRY_ASSIGN(Bytes png, develop_raw_isolated(file));
    TRY_ASSIGN(picture, developed_raw(std::move(png)));
  } else if (image_format_name(name) == "tif") {
    // A microscopy TIFF is often hundreds of megabytes: its strips or tiles
    // are read where they lie as the decoding threads take them, so the
    // file is never held whole.
    TRY_ASSIGN(storage::OpenFile opened, open_local_file(file));
    TRY_ASSIGN(picture, import_tiff_into(path, TiffSource{nullptr, opened.fd(), opened.size()}));
    return store_and_trim(path, std::move(picture), true);
  } else {
    TRY_ASSIGN(Bytes bytes, read_local_file(file));
    TRY_ASSIGN(picture, decode_picture(name, bytes));
  }
  return store_and_trim(path, std::move(picture));
}

}  // namespace quorvel::media
