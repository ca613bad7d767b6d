// The label mask that the segmentation program writes: a PNG whose first
// sample per pixel is a cell label (0 background). Read row by row, so the
// memory used grows with the number of cells, never with the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "lib/command.hpp"

namespace quorvel::media {

inline constexpr const char* DAMAGED_MASK_TEXT = "La máscara de células está dañada o incompleta";

// One cell: its bounding box in pixels and its area (pixels with its label).
struct CellBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint32_t area = 0;
};

struct Segmentation {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<CellBox> cells;  // sorted by y, then x
  Json to_json() const;
};

// Reads the mask at `path`: 8- or 16-bit samples (fewer bits are unpacked to
// one per byte), any colour type, interlaced or not.
Result<Segmentation> read_mask(const std::filesystem::path& path);

}  // namespace quorvel::media
