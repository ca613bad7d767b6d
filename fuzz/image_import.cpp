// Image import of one kind of file (the name's extension, set by the build:
// TIFF, PNG or JPEG): any bytes end in a stored PNG that reads back at the
// size the answer gives, or in a refusal.
#include <png.h>

#include <cstring>

#include "fuzz_support.hpp"
#include "media/image_import.hpp"

#ifndef QUORVEL_FUZZ_FILE_NAME
#error "QUORVEL_FUZZ_FILE_NAME names the imported file"
#endif

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, data + size);
  auto picture = media::decode_picture(QUORVEL_FUZZ_FILE_NAME, bytes);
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
