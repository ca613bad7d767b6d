// Image import of one kind of file (the name's extension, set by the build:
// TIFF, PNG or JPEG): any bytes end in a stored PNG that reads back at the
// size the answer gives, or in a refusal. A TIFF is also read as a picked
// file is, from where it lies rather than from memory (libtiff reads the two
// differently) and written straight into its stored PNG: what is refused from
// memory must be refused from a file.
#include <png.h>
#include <stdio.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "fuzz_support.hpp"
#include "media/image_import.hpp"

#ifndef QUORVEL_FUZZ_FILE_NAME
#error "QUORVEL_FUZZ_FILE_NAME names the imported file"
#endif

using namespace quorvel;

namespace {

// The pixels an arithmetic-coded JPEG's header claims; 0 for other JPEGs and
// when libjpeg can't read the header. Arithmetic coding draws a flat picture
// of 13 million pixels from 150 bytes: sound, imported in 0.3 s, but 5 s
// under the sanitizers. The search skips such pictures, as libjpeg's own
// fuzzers skip large ones, to spend its time on the decoding paths rather
// than on the size of the output. (Huffman-coded data that small claiming a
// large picture ends early, and is refused at once.)
std::uint64_t arithmetic_jpeg_pixels(const std::uint8_t* data, std::size_t size) {
  struct Errors {
    jpeg_error_mgr base;
    std::jmp_buf back;
  } errors;
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<Errors*>(common->err)->back, 1); };
  errors.base.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&info);
  std::uint64_t pixels = 0;
  if (setjmp(errors.back) == 0) {
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && info.arith_code)
      pixels = std::uint64_t{info.image_width} * info.image_height;
  }
  jpeg_destroy_decompress(&info);
  return pixels;
}

constexpr std::uint64_t JPEG_SEARCH_PIXELS = std::uint64_t{4} << 20;

// The TIFF `data` imported as a picked file is: read from where it lies and
// written straight into its stored PNG (into the scratch folder's project).
// Answers the picture's width and height, or the refusal.
Result<std::pair<std::uint32_t, std::uint32_t>> tiff_from_file(const std::uint8_t* data, std::size_t size) {
  const auto picked = fuzz::scratch() / "muestra.tif";
  fuzz::write_bytes(picked, data, size);
  const auto root = fuzz::scratch() / "proyectos";
  std::error_code ec;
  std::filesystem::create_directories(root / "p_1" / "images", ec);
  if (ec) fuzz::finding("the scratch project can't be made");
  auto answer = media::import_image_file(root.string(), "p_1", "img_1", "muestra.tif", picked.string());
  if (!answer) return answer.failure();
  const auto stored = root / "p_1" / "images" / "img_1.png";
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  fuzz::require(png_image_begin_read_from_file(&image, stored.c_str()) != 0, "the PNG stored from a file can't be read");
  png_image_free(&image);
  const auto width = answer->at("width").get<std::uint32_t>(), height = answer->at("height").get<std::uint32_t>();
  fuzz::require(image.width == width && image.height == height, "the PNG stored from a file has another size than its answer");
  std::filesystem::remove(stored, ec);
  return std::pair{width, height};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (std::strcmp(QUORVEL_FUZZ_FILE_NAME, "muestra.jpg") == 0 && arithmetic_jpeg_pixels(data, size) > JPEG_SEARCH_PIXELS)
    return 0;
  Bytes bytes(data, data + size);
  auto picture = media::decode_picture(QUORVEL_FUZZ_FILE_NAME, bytes);
  if (std::strcmp(QUORVEL_FUZZ_FILE_NAME, "muestra.tif") == 0) {
    auto from_file = tiff_from_file(data, size);
    if (!from_file) fuzz::require_refusal_text(from_file.error());
    fuzz::require(picture || !from_file, "a TIFF refused from memory was read from a file");
    if (picture && from_file)
      fuzz::require(from_file->first == picture->width && from_file->second == picture->height,
                    "a TIFF read from a file has another size than from memory");
  }
  if (!picture) {
    fuzz::require_refusal_text(picture.error());
    return 0;
  }
  fuzz::require(picture->width > 0 && picture->height > 0, "an empty picture was accepted");
  fuzz::require(std::uint64_t{picture->width} * picture->height <= media::MAX_PIXELS, "a picture past the size limit");
  Json answer = media::describe(*picture);
  fuzz::require(answer["width"] == picture->width && answer["height"] == picture->height,
                "the answer's size is not the picture's");
  (void)fuzz::sent_answer(answer);

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  fuzz::require(png_image_begin_read_from_memory(&image, picture->png.data(), picture->png.size()) != 0,
                "the stored PNG can't be read");
  fuzz::require(image.width == picture->width && image.height == picture->height,
                "the stored PNG's size is not the answer's");
  // Small pictures are read whole: the encoder's rows must make a valid file.
  if (std::uint64_t{image.width} * image.height <= (std::uint64_t{1} << 22)) {
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    fuzz::require(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0,
                  "the stored PNG's pixels can't be read");
  }
  png_image_free(&image);
  return 0;
}
