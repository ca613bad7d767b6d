// Memory left as it comes: buffers that their writers fill whole cost no
// clearing pass, and their fresh pages are first touched by the threads
// that fill them rather than all at once by the one that made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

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

// A fixed run of bytes left as they come: one allocation, no pass over its
// elements (a band buffer of thousands of samples a pixel costs nothing
// until its rows are read into it).
class UnsetBytes {
 public:
  UnsetBytes() = default;
  explicit UnsetBytes(std::size_t size) : bytes_(size ? new std::uint8_t[size] : nullptr), size_(size) {}
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// Bytes in a vector that a resize leaves unset.
using UnclearedBytes = std::vector<std::uint8_t, UnclearedAllocator<std::uint8_t>>;

}  // namespace quorvel::media
