#include "media/png.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "media/uncleared.hpp"

namespace quorvel::media {

namespace {

// Filtered bytes per strip: large enough that joining costs nothing, small
// enough that every core gets several strips of a camera picture.
constexpr std::size_t STRIP_BYTES = std::size_t{1} << 20;

void put32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

// The length and type of an IDAT chunk, before its data.
constexpr std::size_t IDAT_HEAD_BYTES = 8;

// One strip of rows: its IDAT chunk, whose data are the strip's compressed
// bytes (a raw deflate stream that ends on a byte boundary, with the
// final-block bit only on the last strip); the Adler-32 of its filtered
// bytes and their count. The chunk is whole when made, so it goes to the
// file as it is; the last strip's waits for the stream's checksum.
struct Strip {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  Bytes chunk;
  uLong adler = 1;
  std::size_t filtered_size = 0;
  bool failed = false;
};

// Closes the IDAT chunk `chunk`, whose data follow its first eight bytes:
// its length and type in front, its CRC after.
void close_idat(Bytes& chunk) {
  put32(chunk.data(), static_cast<std::uint32_t>(chunk.size() - IDAT_HEAD_BYTES));
  std::memcpy(chunk.data() + 4, "IDAT", 4);
  const uLong crc = crc32_z(0, chunk.data() + 4, chunk.size() - 4);
  std::uint8_t tail[4];
  put32(tail, static_cast<std::uint32_t>(crc));
  chunk.insert(chunk.end(), tail, tail + 4);
}

// Filters rows with Sub (each byte less the byte one pixel to the left),
// 16-bit samples turned big-endian first.
void filter_row(const PngPixels& p, const std::uint8_t* row, std::size_t row_bytes, std::uint8_t* out) {
  const std::size_t bpp = static_cast<std::size_t>(p.channels) * (p.bit_depth / 8);
  out[0] = 1;  // Sub
  std::uint8_t* dst = out + 1;
  if (p.bit_depth == 16 && std::endian::native == std::endian::little) {
    // dst holds the big-endian bytes first, then is differenced from the end.
    for (std::size_t i = 0; i < row_bytes; i += 2) {
      dst[i] = row[i + 1];
      dst[i + 1] = row[i];
    }
    for (std::size_t i = row_bytes; i-- > bpp;) dst[i] = static_cast<std::uint8_t>(dst[i] - dst[i - bpp]);
    return;
  }
  const std::size_t head = std::min(bpp, row_bytes);
  std::memcpy(dst, row, head);
  for (std::size_t i = bpp; i < row_bytes; ++i) dst[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
}

// What one worker reuses from strip to strip: the deflate state and the
// buffers for filtered rows and compressed bytes. Fresh pages are costly,
// so a worker touches each of them once, not once per strip.
class StripCompressor {
 public:
  StripCompressor() { ready_ = deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK; }
  ~StripCompressor() {
    if (ready_) deflateEnd(&z_);
  }
  StripCompressor(const StripCompressor&) = delete;
  StripCompressor& operator=(const StripCompressor&) = delete;

  // Compresses `strip`, whose rows start at `rows`, `stride` bytes apart.
  void compress(const PngPixels& p, const std::uint8_t* rows, std::size_t stride, std::size_t row_bytes, bool first,
                bool last, Strip& strip) {
    if (!ready_ || deflateReset(&z_) != Z_OK) {
      strip.failed = true;
      return;
    }
    const std::size_t line = row_bytes + 1;
    strip.filtered_size = line * strip.rows;
    if (filtered_.size() < strip.filtered_size) filtered_.resize(strip.filtered_size);
    for (std::uint32_t r = 0; r < strip.rows; ++r)
      filter_row(p, rows + static_cast<std::size_t>(r) * stride, row_bytes, filtered_.data() + r * line);
    strip.adler = adler32_z(1, filtered_.data(), strip.filtered_size);

    // The first strip leaves room for the zlib header (deflate, 32 KiB
    // window, fastest level).
    const std::size_t lead = first ? 2 : 0;
    const std::size_t room = lead + deflateBound(&z_, strip.filtered_size) + 16;
    if (out_.size() < room) out_.resize(room);
    if (first) {
      out_[0] = 0x78;
      out_[1] = 0x01;
    }
    z_.next_in = filtered_.data();
    z_.avail_in = 0;
    z_.next_out = out_.data() + lead;
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out_.size() - lead, std::numeric_limits<uInt>::max()));
    std::size_t left = strip.filtered_size;
    int rc = Z_OK;
    // Fed in pieces that fit zlib's 32-bit counters.
    while (true) {
      if (z_.avail_in == 0 && left > 0) {
        const std::size_t piece = std::min<std::size_t>(left, 1u << 30);
        z_.avail_in = static_cast<uInt>(piece);
        left -= piece;
      }
      const int flush = left > 0 ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
      if (z_.avail_out == 0) {
        const std::size_t used = out_.size();
        out_.resize(used * 2);
        z_.next_out = out_.data() + used;
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(used, std::numeric_limits<uInt>::max()));
      }
      rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) break;
      if (flush == Z_FINISH && rc == Z_STREAM_END) break;
      if (flush == Z_SYNC_FLUSH && z_.avail_in == 0 && z_.avail_out > 0) break;
    }
    if (rc == Z_STREAM_ERROR) {
      strip.failed = true;
      return;
    }
    const std::size_t produced = static_cast<std::size_t>(z_.next_out - out_.data());
    // Sized once: the last strip's checksum and every chunk's CRC fit.
    strip.chunk.clear();
    strip.chunk.reserve(IDAT_HEAD_BYTES + produced + 8);
    strip.chunk.resize(IDAT_HEAD_BYTES);
    strip.chunk.insert(strip.chunk.end(), out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(produced));
    if (!last) close_idat(strip.chunk);
  }

 private:
  z_stream z_{};
  bool ready_ = false;
  // Left unset: rows are filtered into it whole, and deflate writes the
  // other before anything reads it.
  UnclearedBytes filtered_;
  UnclearedBytes out_;
};

void append_chunk(Bytes& out, const char* type, const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[8];
  put32(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  out.insert(out.end(), head, head + 8);
  if (size > 0) out.insert(out.end(), data, data + size);
  uLong crc = crc32_z(0, head + 4, 4);
  if (size > 0) crc = crc32_z(crc, data, size);
  std::uint8_t tail[4];
  put32(tail, static_cast<std::uint32_t>(crc));
  out.insert(out.end(), tail, tail + 4);
}

// A chunk's length, type and CRC around its data.
constexpr std::size_t CHUNK_FRAME_BYTES = 12;
// The signature and the IHDR chunk.
constexpr std::size_t HEAD_BYTES = 8 + CHUNK_FRAME_BYTES + 13;

// The file's start: the signature and IHDR.
void append_head(Bytes& out, const PngPixels& p) {
  out.insert(out.end(), std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE));
  std::uint8_t ihdr[13];
  put32(ihdr, p.width);
  put32(ihdr + 4, p.height);
  static const std::uint8_t COLOUR_TYPES[5] = {0, 0, 4, 2, 6};
  ihdr[8] = static_cast<std::uint8_t>(p.bit_depth);
  ihdr[9] = COLOUR_TYPES[p.channels];
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (each row says its filter)
  ihdr[12] = 0;  // no interlace
  append_chunk(out, "IHDR", ihdr, sizeof ihdr);
}

// A strip's IDAT chunk, its bytes let go.
void append_strip(Bytes& out, Strip& strip) {
  out.insert(out.end(), strip.chunk.begin(), strip.chunk.end());
  Bytes().swap(strip.chunk);
}

Failure encode_failure(const std::string& reason) { return fail(std::string(ENCODE_FAILED_TEXT) + " (" + reason + ")"); }

// The failure of a picture that cannot be encoded: its size or its pixel format.
Failure check_shape(const PngPixels& p) {
  if (p.width == 0 || p.height == 0 || p.width > 0x7fffffffu || p.height > 0x7fffffffu)
    return encode_failure("tamaño " + std::to_string(p.width) + " × " + std::to_string(p.height));
  return encode_failure("formato de píxel");
}

bool valid_shape(const PngPixels& p) {
  return p.width != 0 && p.height != 0 && p.width <= 0x7fffffffu && p.height <= 0x7fffffffu && p.channels >= 1 &&
         p.channels <= 4 && (p.bit_depth == 8 || p.bit_depth == 16);
}

}  // namespace

struct PngBandEncoder::State {
  PngPixels shape;
  std::size_t row_bytes = 0;
  std::size_t rows_per_strip = 0;
  unsigned threads = 1;
  std::vector<Strip> strips;
  // Rows compressed so far, from the top.
  std::uint32_t done = 0;
  bool out_of_memory = false;
  // One compressor per thread, kept from band to band.
  std::vector<std::unique_ptr<StripCompressor>> compressors;
  // The rows of a strip that a band only began, waiting for the next band.
  std::vector<std::uint8_t> pending;
  std::uint32_t pending_rows = 0;
  PngPieceSink sink;
  // With a sink: whether the file's start went out, and how many strips.
  bool head_sent = false;
  std::size_t strips_sent = 0;
  std::uint64_t size = 0;
};

PngBandEncoder::PngBandEncoder(const PngPixels& shape, unsigned threads, PngPieceSink sink)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.sink = std::move(sink);
  s.shape = shape;
  s.shape.data = nullptr;
  if (!valid_shape(shape)) return;
  s.row_bytes = static_cast<std::size_t>(shape.width) * shape.channels * (shape.bit_depth / 8);
  s.rows_per_strip = std::max<std::size_t>(1, STRIP_BYTES / (s.row_bytes + 1));
  const std::size_t strip_count = (shape.height + s.rows_per_strip - 1) / s.rows_per_strip;
  s.strips.resize(strip_count);
  for (std::size_t i = 0; i < strip_count; ++i) {
    s.strips[i].first_row = static_cast<std::uint32_t>(i * s.rows_per_strip);
    s.strips[i].rows =
        static_cast<std::uint32_t>(std::min<std::size_t>(s.rows_per_strip, shape.height - i * s.rows_per_strip));
  }
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  s.threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, strip_count)));
  s.compressors.resize(s.threads);
}

PngBandEncoder::~PngBandEncoder() = default;

std::uint32_t PngBandEncoder::strip_rows() const { return static_cast<std::uint32_t>(state_->rows_per_strip); }

std::uint64_t PngBandEncoder::size() const { return state_->size; }

Status PngBandEncoder::send_ready() {
  State& s = *state_;
  if (!s.sink) return {};
  try {
    // The last strip waits for the stream's checksum, which finish() adds.
    const std::size_t ready = std::min(s.done / s.rows_per_strip, s.strips.size() - 1);
    if (!s.head_sent) {
      Bytes head;
      head.reserve(HEAD_BYTES);
      append_head(head, s.shape);
      s.head_sent = true;
      s.size += head.size();
      TRY(s.sink(std::move(head)));
    }
    // Each strip's chunk goes as its own piece, never copied again.
    for (; s.strips_sent < ready; ++s.strips_sent) {
      Bytes piece = std::move(s.strips[s.strips_sent].chunk);
      s.size += piece.size();
      TRY(s.sink(std::move(piece)));
    }
    return {};
  } catch (const std::bad_alloc&) {
    return encode_failure("sin memoria");
  }
}

Status PngBandEncoder::add(const void* rows, std::size_t stride, std::uint32_t first_row, std::uint32_t count) {
  State& s = *state_;
  if (s.strips.empty() || rows == nullptr) return check_shape(s.shape);
  if (first_row != s.done + s.pending_rows || count == 0 || count > s.shape.height - first_row)
    return encode_failure("bandas");
  if (stride == 0) stride = s.row_bytes;
  const auto* at = static_cast<const std::uint8_t*>(rows);
  const auto strip = static_cast<std::uint32_t>(s.rows_per_strip);
  // Whole strips are compressed from where they lie; the rows of a strip
  // begun go through `pending`.
  while (count > 0) {
    if (s.pending_rows == 0) {
      const std::uint32_t whole = first_row + count == s.shape.height ? count : count / strip * strip;
      if (whole > 0) {
        TRY(compress_strips(at, stride, first_row, whole));
        at += whole * stride;
        first_row += whole;
        count -= whole;
        continue;
      }
    }
    try {
      if (s.pending.empty()) s.pending.resize(std::size_t{strip} * s.row_bytes);
    } catch (const std::bad_alloc&) {
      return encode_failure("sin memoria");
    }
    const std::uint32_t take = std::min(count, strip - s.pending_rows);
    for (std::uint32_t r = 0; r < take; ++r)
      std::memcpy(s.pending.data() + (s.pending_rows + r) * s.row_bytes, at + r * stride, s.row_bytes);
    s.pending_rows += take;
    at += take * stride;
    first_row += take;
    count -= take;
    if (s.pending_rows == strip || first_row == s.shape.height) {
      const std::uint32_t rows_in = s.pending_rows;
      s.pending_rows = 0;
      TRY(compress_strips(s.pending.data(), s.row_bytes, first_row - rows_in, rows_in));
    }
  }
  return {};
}

Status PngBandEncoder::compress_strips(const std::uint8_t* rows, std::size_t stride, std::uint32_t first_row,
                                       std::uint32_t count) {
  State& s = *state_;
  const std::uint32_t end = first_row + count;
  const std::size_t from = first_row / s.rows_per_strip;
  const std::size_t to = (end + s.rows_per_strip - 1) / s.rows_per_strip;
  const std::uint8_t* base = rows;
  try {
    std::atomic<std::size_t> next{from};
    std::atomic<bool> out_of_memory{false};
    auto work = [&](unsigned k) {
      for (std::size_t i = next++; i < to; i = next++) {
        Strip& strip = s.strips[i];
        try {
          if (!s.compressors[k]) s.compressors[k] = std::make_unique<StripCompressor>();
          s.compressors[k]->compress(s.shape, base + static_cast<std::size_t>(strip.first_row - first_row) * stride,
                                     stride, s.row_bytes, i == 0, i + 1 == s.strips.size(), strip);
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
          strip.failed = true;
        }
      }
    };
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(s.threads, to - from));
    std::vector<std::thread> pool;
    try {
      for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    } catch (const std::system_error&) {
      // No more threads to be had (memory or the system's limit): the
      // strips go to those started, this one included.
    }
    work(0);
    for (auto& t : pool) t.join();
    if (out_of_memory) return encode_failure("sin memoria");
  } catch (const std::system_error& e) {
    return encode_failure(e.what());
  }
  for (std::size_t i = from; i < to; ++i)
    if (s.strips[i].failed) return encode_failure("zlib");
  s.done = end;
  return send_ready();
}

Result<Bytes> PngBandEncoder::finish() {
  State& s = *state_;
  if (s.strips.empty()) return check_shape(s.shape);
  if (s.done != s.shape.height) return encode_failure("bandas");
  s.compressors.clear();
  std::vector<std::uint8_t>().swap(s.pending);
  auto& strips = s.strips;
  const std::size_t strip_count = strips.size();
  try {
    // One zlib stream: the header, the strips' deflate data in order, and
    // the Adler-32 of all filtered bytes.
    uLong adler = strips[0].adler;
    std::size_t total = 0;
    for (std::size_t i = 1; i < strip_count; ++i)
      adler = adler32_combine(adler, strips[i].adler, static_cast<z_off_t>(strips[i].filtered_size));
    for (std::size_t i = s.strips_sent; i < strip_count; ++i) total += strips[i].chunk.size();
    // The last strip's checksum and CRC.
    total += 8;

    Bytes out;
    out.reserve(HEAD_BYTES + total + CHUNK_FRAME_BYTES);
    if (!s.head_sent) append_head(out, s.shape);
    s.head_sent = true;

    // One IDAT chunk per strip: the first starts with the zlib header, the
    // last ends with the checksum; the others were finished by their worker.
    // Each strip's bytes go as soon as they are copied.
    std::uint8_t adler_bytes[4];
    put32(adler_bytes, static_cast<std::uint32_t>(adler));
    auto& last = strips.back();
    last.chunk.insert(last.chunk.end(), adler_bytes, adler_bytes + 4);
    close_idat(last.chunk);
    for (; s.strips_sent < strip_count; ++s.strips_sent) append_strip(out, strips[s.strips_sent]);
    append_chunk(out, "IEND", nullptr, 0);
    s.size += out.size();
    if (!s.sink) return out;
    TRY(s.sink(std::move(out)));
    return Bytes{};
  } catch (const std::bad_alloc&) {
    return encode_failure("sin memoria");
  }
}

bool png_signature(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof PNG_SIGNATURE && std::memcmp(data, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

Result<Bytes> encode_png(const PngPixels& p, unsigned threads) {
  if (!valid_shape(p) || p.data == nullptr) return check_shape(p);
  try {
    PngBandEncoder encoder(p, threads);
    TRY(encoder.add(p.data, p.stride, 0, p.height));
    return encoder.finish();
  } catch (const std::bad_alloc&) {
    return encode_failure("sin memoria");
  }
}

Result<Bytes> encode_png_rgb(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels) {
  PngPixels p;
  p.width = width;
  p.height = height;
  p.channels = 3;
  p.bit_depth = 8;
  p.data = pixels;
  return encode_png(p);
}

}  // namespace quorvel::media
