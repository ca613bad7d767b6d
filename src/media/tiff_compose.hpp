// Composition of channel planes into the 8-bit picture that is stored:
// 8-bit planes unchanged, deeper ones through their percentile window; one
// plane grey, two red and green, three red, green and blue.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "media/tiff_window.hpp"

namespace quorvel::media {

// Allocates like std::allocator but leaves new elements as they come: a
// resize that its writer fills whole costs no clearing pass, and fresh
// pages are first touched by the threads that fill them.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <class U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// An 8-bit picture: 1 (grey), 3 (RGB) or 4 (RGBA) bytes per pixel, rows
// top to bottom. A resize leaves the new bytes unset.
struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t, UnclearedAllocator<std::uint8_t>> pixels;
};

// 8-bit rendering of channel planes: unsigned 8-bit planes unchanged, the
// others through a percentile window (one over all planes when `shared`).
// One plane is grey (1 byte per pixel); two are red and green, three red,
// green and blue (3 bytes per pixel).
Raster render_planes(const std::vector<PlaneView>& views, bool shared, std::uint32_t width, std::uint32_t height);

}  // namespace quorvel::media
