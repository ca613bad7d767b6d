#include "media/raw.hpp"

#include <fcntl.h>
#include <libraw/libraw.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include "lib/text.hpp"
#include "media/child_process.hpp"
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

// A file that LibRaw refused: what it says about the file, and the file's
// likely fault.
Failure raw_failure(const std::string& reason) {
  return fail("No se pudo revelar el RAW (" + reason + "). Formato no soportado o archivo dañado.");
}

// A development that stopped for want of memory or because its process
// ended (the system's memory killer, the user, a shutdown): the file may
// well be sound, and the user's file is never written to.
constexpr const char* OUT_OF_MEMORY_TEXT =
    "No hay memoria suficiente para revelar el RAW: el revelado se detuvo antes de terminar y el archivo no se "
    "modificó.";
constexpr const char* STOPPED_TEXT =
    "El revelado del RAW se detuvo antes de terminar (el proceso se cerró o se quedó sin memoria); el archivo no se "
    "modificó.";
constexpr const char* TIMED_OUT_TEXT =
    "El revelado del RAW tardó más de 5 minutos y se detuvo; el archivo no se modificó.";

// The PNG of a developed picture: the encoder's want of memory is the
// development's.
Result<Bytes> developed_png(Result<Bytes> png) {
  if (!png && png.error() == std::string(ENCODE_FAILED_TEXT) + " (sin memoria)") return fail(OUT_OF_MEMORY_TEXT);
  return png;
}

// The failure of a LibRaw call that answered `rc`.
Failure libraw_failure(int rc) {
  if (rc == LIBRAW_UNSUFFICIENT_MEMORY) return fail(OUT_OF_MEMORY_TEXT);
  return raw_failure(libraw_strerror(rc));
}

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
  if (rc != LIBRAW_SUCCESS) return libraw_failure(rc);
  // Refused before LibRaw allocates for the mosaic its header claims.
  const auto& sizes = processor->imgdata.sizes;
  const std::uint64_t pixels = std::uint64_t{sizes.raw_width} * sizes.raw_height;
  if (pixels > MAX_PIXELS) return fail(too_large_text(sizes.raw_width, sizes.raw_height));
  if (!stream.could_hold(pixels)) return raw_failure(UNREADABLE_DATA);
  stream.restart();
  rc = processor->unpack();
  if (rc != LIBRAW_SUCCESS) return libraw_failure(rc);
  if (!stream.holds(pixels)) return raw_failure(UNREADABLE_DATA);
  rc = processor->dcraw_process();
  if (rc != LIBRAW_SUCCESS) return libraw_failure(rc);
  // The memory image has the orientation of the file applied.
  std::unique_ptr<libraw_processed_image_t, ProcessedImageFree> image(processor->dcraw_make_mem_image(&rc));
  if (!image || rc != LIBRAW_SUCCESS) return libraw_failure(rc);
  // LibRaw answers an empty picture when its processing ran short of memory
  // part way; a file it cannot read was refused before this.
  if (image->width == 0 || image->height == 0 || image->colors == 0) return fail(OUT_OF_MEMORY_TEXT);
  if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 3 && image->colors != 1))
    return raw_failure("salida inesperada del revelado");
  const std::uint32_t width = image->width;
  const std::uint32_t height = image->height;
  if (image->colors == 3) return developed_png(encode_png_rgb(width, height, image->data));
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
    std::fill_n(rgb.begin() + static_cast<std::ptrdiff_t>(i * 3), 3, image->data[i]);
  return developed_png(encode_png_rgb(width, height, rgb.data()));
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

namespace {

constexpr std::string_view DEVELOP_RAW_FLAG = "--develop-raw";
// The developer's exit status when it refused the file (its text beside
// the output).
constexpr int DEVELOPER_REFUSED = 3;
constexpr auto DEVELOPMENT_TIMEOUT = std::chrono::minutes(5);

fs::path refusal_path(const fs::path& out) { return fs::path(out.native() + ".error"); }

// Whether a developer ended by `signal` broke down over what it read (a bad
// memory access, an abort on a broken check: LibRaw's faults on files made
// to attack it), rather than being ended from outside (the system's memory
// killer, the user, a shutdown).
bool broke_down(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT ||
         signal == SIGSYS || signal == SIGTRAP;
}

// Runs the developer process on `input`, writing into `folder`.
Result<Bytes> develop_in_child(const fs::path& input, const fs::path& folder) {
  const fs::path out = folder / "revelado.png";
  // The developer runs in `folder`: the input's path must not depend on ours.
  std::error_code ec;
  const fs::path absolute = fs::absolute(input, ec);
  if (ec) return fail(text::err(ec));
  ChildResult run =
      run_child({"/proc/self/exe", std::string(DEVELOP_RAW_FLAG), absolute.string(), out.string()}, folder,
                std::chrono::duration_cast<std::chrono::milliseconds>(DEVELOPMENT_TIMEOUT), 0);
  switch (run.end) {
    case ChildResult::End::failed_to_start:
      return fail("No se pudo iniciar el revelado del RAW (" + run.start_error + ")");
    case ChildResult::End::timed_out:
      return fail(TIMED_OUT_TEXT);
    case ChildResult::End::exited:
      break;
  }
  if (run.status == 0) return storage::read_file_bytes(out, storage::Links::refuse);
  // The developer's own word: a file it refused, or the memory it lacked.
  if (run.status == DEVELOPER_REFUSED) {
    auto text = storage::read_file_bytes(refusal_path(out), storage::Links::refuse);
    if (text && !text->empty()) return fail(std::string(text->begin(), text->end()));
  }
  if (broke_down(run.signal)) return raw_failure("el revelador se cerró al leer el archivo");
  return fail(STOPPED_TEXT);
}

// A private folder for one development, named so that start-up can tell
// the leftovers of a development that was cut short.
Result<std::unique_ptr<PrivateDir>> development_folder() {
  return PrivateDir::make({}, RAW_FOLDER_PREFIX + std::to_string(::getpid()) + "-");
}

}  // namespace

Result<Bytes> develop_raw_isolated(const std::string& path) {
  TRY_ASSIGN(auto folder, development_folder());
  return develop_in_child(path, folder->path());
}

Result<Bytes> decode_raw(const Bytes& bytes, const std::string& name) {
  TRY_ASSIGN(auto folder, development_folder());
  const fs::path file = folder->path() / ("archivo." + raw_extension(name));
  TRY(write_private_file(file, bytes));
  return develop_in_child(file, folder->path());
}

namespace {

// Where the developer writes its refusal: made before the development, so
// that a developer out of memory can still say so without allocating.
std::string developer_refusal;

// Memory that runs out inside LibRaw's parallel loops ends the developer
// through std::terminate (an exception cannot leave them) rather than as an
// error it answers: it is said here, as a refusal, before the end.
[[noreturn]] void end_developer_unexpectedly() {
  bool out_of_memory = false;
  if (std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (LibRaw_exceptions code) {
      out_of_memory = code == LIBRAW_EXCEPTION_ALLOC;
    } catch (...) {
    }
  }
  if (out_of_memory) {
    const int fd = ::open(developer_refusal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && ::write(fd, OUT_OF_MEMORY_TEXT, std::strlen(OUT_OF_MEMORY_TEXT)) >= 0 && ::close(fd) == 0)
      ::_exit(DEVELOPER_REFUSED);
  }
  std::abort();
}

}  // namespace

std::optional<int> run_raw_developer(int argc, char** argv) {
  if (argc != 4 || argv[1] != DEVELOP_RAW_FLAG) return std::nullopt;
  const fs::path out = argv[3];
  developer_refusal = refusal_path(out).string();
  std::set_terminate(end_developer_unexpectedly);
  Result<Bytes> png = fail(OUT_OF_MEMORY_TEXT);
  try {
    png = develop_raw_file(argv[2]);
  } catch (const std::bad_alloc&) {
    // LibRaw's buffers went with the unwinding: there is memory to say so.
  }
  if (!png) {
    Status written = storage::write_atomic(refusal_path(out), png.error(), storage::CreateParents::no);
    return written ? DEVELOPER_REFUSED : 1;
  }
  return storage::write_atomic(out, *png, storage::CreateParents::no) ? 0 : 1;
}

}  // namespace quorvel::media
