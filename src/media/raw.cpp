#include "media/raw.hpp"

#include <libraw/libraw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>

#include "media/png.hpp"
#include "media/tiff_errors.hpp"
#include "storage/leftovers.hpp"
#include "storage/store.hpp"

namespace quorvel::media {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 11> RAW_EXTENSIONS = {"raw", "dng", "cr2", "nef", "arw", "orf",
                                                             "rw2", "raf", "pef", "srw", "nrw"};

const std::string RAW_FOLDER_PREFIX = "quorvel-raw-";

Failure raw_failure(const std::string& reason) {
  return fail("No se pudo revelar el RAW (" + reason + "). Formato no soportado o archivo dañado.");
}

// A private folder (mode 0700) holding the one temporary file of a
// development; both are removed when it goes out of scope.
class PrivateTempFile {
 public:
  static Result<std::unique_ptr<PrivateTempFile>> create(const std::string& extension) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return fail(storage::err(ec));
    std::string folder_template = (base / (RAW_FOLDER_PREFIX + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(folder_template.data()) == nullptr) return fail(storage::err_errno(errno));
    auto file = std::unique_ptr<PrivateTempFile>(new PrivateTempFile(folder_template));
    std::string file_template = folder_template + "/.tmpXXXXXX." + extension;
    // mkstemps creates the file with mode 0600 and never reuses a name.
    int fd = ::mkstemps(file_template.data(), static_cast<int>(extension.size() + 1));
    if (fd < 0) return fail(storage::err_errno(errno));
    file->fd_ = fd;
    file->path_ = file_template;
    return file;
  }

  ~PrivateTempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;

  Status write(const Bytes& bytes) {
    const auto* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(storage::err_errno(errno));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return fail(storage::err_errno(errno));
    return {};
  }

  const std::string& path() const { return path_; }

 private:
  explicit PrivateTempFile(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
  std::string path_;
  int fd_ = -1;
};

// The file as LibRaw reads it, counting what its decoders take from it and
// what they ask for past its end. LibRaw develops a mosaic whose data is
// missing or undecodable as zeros (a decoder that finds no data returns
// without an error), so a few hundred bytes whose header claims a large
// mosaic would become a large black picture.
class CountingFileStream : public LibRaw_file_datastream {
 public:
  explicit CountingFileStream(const char* path) : LibRaw_file_datastream(path) {}

  int read(void* out, size_t size, size_t count) override {
    int got = LibRaw_file_datastream::read(out, size, count);
    if (got < 0) return got;
    read_ += static_cast<size_t>(got) * size;
    if (static_cast<size_t>(got) < count) missing_ += (count - static_cast<size_t>(got)) * size;
    return got;
  }
  int get_char() override {
    int c = LibRaw_file_datastream::get_char();
    ++(c < 0 ? missing_ : read_);
    return c;
  }

  // Whether the file is large enough to hold a mosaic of `pixels`, by the
  // same measure as `holds`.
  bool could_hold(std::uint64_t pixels) { return static_cast<std::uint64_t>(size()) * 64 >= pixels; }
  // Whether what the decoder read since `restart` can hold a mosaic of
  // `pixels`: no more asked past the end than a read-ahead buffer (some
  // decoders read 16 KiB blocks), and at least a byte per 64 pixels (lossless
  // coders spend a bit or more on each, and lossy ones far more than this on
  // any real picture).
  bool holds(std::uint64_t pixels) const { return missing_ <= 64 * 1024 && read_ * 64 >= pixels; }
  void restart() { read_ = missing_ = 0; }

 private:
  std::uint64_t read_ = 0;
  std::uint64_t missing_ = 0;
};

constexpr const char* UNREADABLE_DATA = "el archivo está incompleto o sus datos no se pueden leer";

struct ProcessedImageFree {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

}  // namespace

Result<Bytes> develop_raw_file(const std::string& path) {
  CountingFileStream stream(path.c_str());
  // LibRaw keeps large buffers inside the object: one per development.
  auto processor = std::make_unique<LibRaw>();
  auto& params = processor->imgdata.params;
  params.output_bps = 8;
  params.output_color = 1;  // sRGB
  params.use_camera_wb = 1;
  params.half_size = 0;
  if (!stream.valid()) return raw_failure(libraw_strerror(LIBRAW_IO_ERROR));
  int rc = processor->open_datastream(&stream);
  if (rc != LIBRAW_SUCCESS) return raw_failure(libraw_strerror(rc));
  // Refused before LibRaw allocates for the mosaic its header claims.
  const auto& sizes = processor->imgdata.sizes;
  const std::uint64_t pixels = std::uint64_t{sizes.raw_width} * sizes.raw_height;
  if (pixels > MAX_PIXELS) return fail(too_large_text(sizes.raw_width, sizes.raw_height));
  if (!stream.could_hold(pixels)) return raw_failure(UNREADABLE_DATA);
  stream.restart();
  rc = processor->unpack();
  if (rc != LIBRAW_SUCCESS) return raw_failure(libraw_strerror(rc));
  if (!stream.holds(pixels)) return raw_failure(UNREADABLE_DATA);
  rc = processor->dcraw_process();
  if (rc != LIBRAW_SUCCESS) return raw_failure(libraw_strerror(rc));
  // The memory image has the orientation of the file applied.
  std::unique_ptr<libraw_processed_image_t, ProcessedImageFree> image(processor->dcraw_make_mem_image(&rc));
  if (!image || rc != LIBRAW_SUCCESS) return raw_failure(libraw_strerror(rc));
  if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 3 && image->colors != 1))
    return raw_failure("salida inesperada del revelado");
  const std::uint32_t width = image->width;
  const std::uint32_t height = image->height;
  if (image->colors == 3) return encode_png_rgb(width, height, image->data);
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
    std::fill_n(rgb.begin() + static_cast<std::ptrdiff_t>(i * 3), 3, image->data[i]);
  return encode_png_rgb(width, height, rgb.data());
}

std::string raw_extension(const std::string& name) {
  // Only the final component counts, whichever separator the page used.
  size_t cut = name.find_last_of("/\\");
  std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return "raw";
  std::string extension = last.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (std::find(RAW_EXTENSIONS.begin(), RAW_EXTENSIONS.end(), extension) == RAW_EXTENSIONS.end()) return "raw";
  return extension;
}

void remove_stale_raw_folders(const fs::path& temp, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(temp, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().native();
    if (name.rfind(RAW_FOLDER_PREFIX, 0) != 0) continue;
    // "quorvel-raw-{pid}-XXXXXX"; older versions wrote "quorvel-raw-XXXXXX".
    std::string rest = name.substr(RAW_FOLDER_PREFIX.size());
    pid_t pid = 0;
    size_t dash = rest.find('-');
    if (dash != std::string::npos) {
      std::string digits = rest.substr(0, dash);
      if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      long long number = std::stoll(digits);
      if (number <= 0 || number > std::numeric_limits<pid_t>::max()) continue;
      pid = static_cast<pid_t>(number);
      rest = rest.substr(dash + 1);
    }
    if (rest.size() != 6) continue;
    std::error_code kind;
    if (!fs::is_directory(it->symlink_status(kind))) continue;
    // The latest change of the folder or of the file being developed in it.
    std::error_code time_ec;
    auto changed = fs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    std::error_code inner_ec;
    for (fs::directory_iterator inner(it->path(), inner_ec); !inner_ec && inner != fs::directory_iterator();
         inner.increment(inner_ec)) {
      std::error_code file_ec;
      auto time = fs::last_write_time(inner->path(), file_ec);
      if (!file_ec && time > changed) changed = time;
    }
    bool stale = pid == 0 ? (changed <= now && now - changed > storage::LEFTOVER_AGE)
                          : storage::leftover_is_stale(pid, changed, now);
    if (!stale) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

Result<Bytes> decode_raw(const Bytes& bytes, const std::string& name) {
  TRY_ASSIGN(auto file, PrivateTempFile::create(raw_extension(name)));
  TRY(file->write(bytes));
  return develop_raw_file(file->path());
}

}  // namespace quorvel::media
