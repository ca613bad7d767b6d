// The segmentation program's label masks: any file ends in cell boxes that
// lie inside the picture, sorted by row then column, or in a refusal.
#include "fuzz_support.hpp"
#include "media/label_mask.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::fs::path path = fuzz::scratch() / "mask.png";
  fuzz::write_bytes(path, data, size);
  auto mask = media::read_mask(path);
  if (!mask) {
    fuzz::require_refusal_text(mask.error());
    return 0;
  }
  const media::CellBox* previous = nullptr;
  for (const auto& cell : mask->cells) {
    fuzz::require(cell.w > 0 && cell.h > 0 && cell.area > 0, "an empty cell");
    fuzz::require(std::uint64_t{cell.x} + cell.w <= mask->width && std::uint64_t{cell.y} + cell.h <= mask->height,
                  "a cell outside the picture");
    fuzz::require(std::uint64_t{cell.area} <= std::uint64_t{cell.w} * cell.h, "a cell larger than its box");
    if (previous != nullptr)
      fuzz::require(previous->y < cell.y || (previous->y == cell.y && previous->x <= cell.x), "cells out of order");
    previous = &cell;
  }
  (void)fuzz::sent_answer(mask->to_json());
  return 0;
}
