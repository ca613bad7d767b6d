// The texts a TIFF import fails with, and the size past which it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::media {

inline constexpr const char* BAD_TIFF_TEXT = "El archivo TIFF está dañado o no es un TIFF";
inline constexpr const char* TRUNCATED_TIFF_TEXT = "El archivo TIFF está incompleto o dañado";
inline constexpr const char* UNSUPPORTED_PIXELS_TEXT = "Este TIFF usa un formato de píxel que no se puede mostrar";

// The largest picture decoded, in pixels (16,384 × 16,384).
inline constexpr std::uint64_t MAX_PIXELS = std::uint64_t{1} << 28;

// "La imagen es demasiado grande para importarla ({w} × {h} píxeles)".
std::string too_large_text(std::uint64_t width, std::uint64_t height);

// Whether `data` begins as a TIFF does ("II" or "MM").
bool tiff_signature(const std::uint8_t* data, std::size_t size);

}  // namespace quorvel::media
