#include "media/tiff_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "media/tiff_metadata.hpp"

namespace quorvel::media {

namespace {

// libtiff's own largest allocation (strip buffers, tables).
constexpr tmsize_t MAX_LIBTIFF_ALLOCATION = tmsize_t{1} << 30;

// Up to `size` bytes of the file `fd` at `at`; fewer only at its end, -1
// on a failure.
tmsize_t read_file_at(int fd, void* buffer, std::size_t size, std::uint64_t at) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, static_cast<std::uint8_t*>(buffer) + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<tmsize_t>(done);
}

tmsize_t mem_read(thandle_t h, void* buffer, tmsize_t size) {
  auto* m = static_cast<Cursor*>(h);
  const TiffSource& s = m->source;
  if (size <= 0 || m->position >= s.size) return 0;
  const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s.size - m->position);
  if (s.data == nullptr) {
    const tmsize_t got = read_file_at(s.fd, buffer, n, m->position);
    if (got > 0) m->position += static_cast<std::uint64_t>(got);
    return got;
  }
  std::memcpy(buffer, s.data + m->position, n);
  m->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t mem_seek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<Cursor*>(h);
  std::uint64_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->source.size : 0;
  // Offsets are unsigned; a "negative" one wraps, as in a file.
  m->position = base + offset;
  return m->position;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<Cursor*>(h)->source.size; }

// Bytes in memory are libtiff's to read in place; a file is read a strip
// or tile at a time.
int mem_map(thandle_t h, void** base, toff_t* size) {
  const TiffSource& s = static_cast<Cursor*>(h)->source;
  if (s.data == nullptr) return 0;
  *base = const_cast<std::uint8_t*>(s.data);
  *size = s.size;
  return 1;
}

void mem_unmap(thandle_t, void*, toff_t) {}

int collect_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* messages = static_cast<Messages*>(user);
  if (messages->first_error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    messages->first_error = tag_text(text, std::strlen(text));
    if (module != nullptr && *module != '\0')
      messages->first_error = tag_text(module, std::strlen(module)) + ": " + messages->first_error;
  }
  return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages that libtiff reports without a file go nowhere.
void silence_global_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

}  // namespace

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
  return "La imagen es demasiado grande para importarla (" + std::to_string(width) + " × " + std::to_string(height) +
         " píxeles)";
}

bool tiff_signature(const std::uint8_t* data, std::size_t size) {
  return size >= 4 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'));
}

bool tiff_signature(const TiffSource& source) {
  if (source.data != nullptr) return tiff_signature(source.data, source.size);
  std::uint8_t head[4] = {};
  return source.size >= 4 && read_file_at(source.fd, head, 4, 0) == 4 && tiff_signature(head, 4);
}

Status TiffFile::open() {
  silence_global_handlers();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return fail(BAD_TIFF_TEXT);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, MAX_LIBTIFF_ALLOCATION);
  TIFFOpenOptionsSetErrorHandlerExtR(options, collect_error, &messages_);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
  tif_.reset(TIFFClientOpenExt("imagen.tif", "r", &cursor_, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                               mem_unmap, options));
  TIFFOpenOptionsFree(options);
  if (!tif_) return damaged();
  page_count_ = TIFFNumberOfDirectories(tif_.get());
  if (page_count_ == 0) return damaged();
  if (!TIFFSetDirectory(tif_.get(), 0)) return damaged();
  current_ = 0;
  return {};
}

Failure TiffFile::damaged() const {
  if (messages_.first_error.empty()) return fail(BAD_TIFF_TEXT);
  return fail(std::string(BAD_TIFF_TEXT) + " (" + messages_.first_error + ")");
}

const Page& TiffFile::page(std::size_t index) {
  auto it = pages_.find(index);
  if (it != pages_.end()) return it->second;
  Page p;
  if (select(index)) {
    TIFF* t = tif_.get();
    p.readable = true;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetField(t, TIFFTAG_SUBFILETYPE, &p.subfile);
    std::uint16_t v16 = 0;
    if (TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &v16)) {
      p.bits_tag = v16;
      p.bits = v16;
    }
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &p.format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.planar);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric)) p.photometric = 1;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.compression);
    p.description = text_field(TIFFTAG_IMAGEDESCRIPTION);
    p.page_name = text_field(TIFFTAG_PAGENAME);
    float resolution = 0;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &resolution)) p.x_resolution = resolution;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &p.resolution_unit);
  }
  return pages_.emplace(index, std::move(p)).first->second;
}

bool TiffFile::select(std::size_t index) {
  if (current_ == index) return true;
  if (index >= page_count_ || !TIFFSetDirectory(tif_.get(), static_cast<tdir_t>(index))) {
    current_ = SIZE_MAX;
    return false;
  }
  current_ = index;
  return true;
}

std::string TiffFile::text_field(ttag_t tag) {
  const TIFFField* field = TIFFFieldWithTag(tif_.get(), tag);
  if (field == nullptr) return {};
  char* text = nullptr;
  if (!TIFFGetField(tif_.get(), tag, &text) || text == nullptr) return {};
  return tag_text(text, std::strlen(text));
}

}  // namespace quorvel::media
