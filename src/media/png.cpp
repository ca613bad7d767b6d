#include "media/png.hpp"

#include <png.h>

#include <cstring>

namespace quorvel::media {

Result<Bytes> encode_png_rgb(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, pixels, 0, nullptr)) {
    std::string text = image.message;
    png_image_free(&image);
    return fail(text.empty() ? "no se pudo codificar el PNG" : text);
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr)) {
    std::string text = image.message;
    png_image_free(&image);
    return fail(text.empty() ? "no se pudo codificar el PNG" : text);
  }
  out.resize(size);
  return out;
}

}  // namespace quorvel::media
