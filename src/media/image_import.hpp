// Image import: a picture file (TIFF, PNG, JPEG or camera RAW) becomes a
// stored project image, an 8-bit PNG, and the description of what it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/command.hpp"
#include "media/thumbnail.hpp"
#include "media/tiff_decode.hpp"

namespace quorvel::media {

inline constexpr const char* UNREADABLE_IMAGE_TEXT =
    "No se pudo leer la imagen: el formato no se reconoce o el archivo está dañado";
inline constexpr const char* UNSUPPORTED_TYPE_TEXT = "Tipo de archivo no admitido";

// The recorded format of a file name: "tif" for tif/tiff, "jpg" for
// jpg/jpeg, "raw" for a camera RAW extension, else the lower-cased
// extension (the whole name when it has no point).
std::string image_format_name(const std::string& name);

// What an import stores and says: the PNG and the record's fields.
struct ImportedPicture {
  // Empty when the PNG was written to the stored file as it was made; its
  // length is then `png_size`.
  Bytes png;
  std::uint64_t png_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;
  int bit_depth = 8;
  // TIFF only.
  std::optional<int> channels;
  std::vector<std::string> channel_names;
  std::optional<double> pixel_size_um;
  // Where pixel_size_um was read, as describe() answers it.
  std::optional<Json> pixel_size_from;
  // The thumbnail and display version, made while the pixels were at hand
  // (decoded TIFF and JPEG files); kept for the first showing.
  std::optional<SmallVersions> small;
};

// Decodes `bytes` into the PNG to store: TIFF and RAW files by the
// extension of `name`, PNG and JPEG names by what the bytes are. A PNG that
// is 8-bit grey, RGB or RGBA is kept as it is; RAW files are developed to
// 8-bit sRGB; other extensions (BMP, WebP among them) are refused.
Result<ImportedPicture> decode_picture(const std::string& name, const Bytes& bytes);

// The answer of an import: {width, height, format, bitDepth, bytes} and,
// for TIFF files, channels, channelNames (when found), pixelSizeUm (when
// known) and pixelSizeFrom, where it was read: {kind: "ome" | "imagej"} or
// {kind: "resolution", unit: "cm" | "inch", perUnit}.
Json describe(const ImportedPicture& picture);

// Decodes `bytes` (the file `name`) and writes the PNG as image `image` of
// project `project` under `root`, with the checks of the stored-image
// write; answers describe().
Result<Json> import_image(const std::string& root, const std::string& project, const std::string& image,
                          const std::string& name, const Bytes& bytes);

// import_image of the file at `file` (one the user picked), named `name`:
// refused as read_local_file refuses; camera RAW files are developed from
// where they lie.
Result<Json> import_image_file(const std::string& root, const std::string& project, const std::string& image,
                               const std::string& name, const std::string& file);

}  // namespace quorvel::media
