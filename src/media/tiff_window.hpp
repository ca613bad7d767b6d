// The window that brings samples deeper than 8 bits to 8: the 0.1 % and
// 99.9 % quantiles of a plane (or of several sharing one), and the level
// of a value inside it. Also the sample types and plane views that the
// reading, the window and the composition share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel::media {

// At most this many pages or samples become channels.
inline constexpr std::size_t MAX_CHANNELS = 3;

// One channel plane inside a page's samples: `length` values from `start`,
// every `step`-th, of type T.
enum class SampleType { u8, i8, u16, i16, u32, i32, f32 };
struct PlaneView {
  SampleType type = SampleType::u8;
  const void* values = nullptr;
  std::size_t start = 0;
  std::size_t step = 1;
  std::size_t length = 0;
};

// Calls `fn` with a zero of the C++ type of `type`.
template <class Fn>
auto with_type(SampleType type, Fn&& fn) {
  switch (type) {
    case SampleType::u8:
      return fn(std::uint8_t{});
    case SampleType::i8:
      return fn(std::int8_t{});
    case SampleType::u16:
      return fn(std::uint16_t{});
    case SampleType::i16:
      return fn(std::int16_t{});
    case SampleType::u32:
      return fn(std::uint32_t{});
    case SampleType::i32:
      return fn(std::int32_t{});
    case SampleType::f32:
      break;
  }
  return fn(float{});
}

// The 0.1 % and 99.9 % quantiles of the finite values of `views` (of at
// most about 2,000,000 values per view, evenly spaced), exact however far
// an outlier lies; [min, max] when they meet, [v, v + 1] for a constant.
std::pair<double, double> percentile_window(const std::vector<PlaneView>& views);

// The histogram takes every sample_stride(length)-th value of a plane of
// `length` values, from its first.
std::size_t sample_stride(std::size_t length);

// percentile_window of planes seen a part at a time: `min` and `max` over
// every value (finite ones, for floats), `sampled` holding just the values
// the histogram takes (every sample_stride-th of each plane, in order).
std::pair<double, double> sampled_window(const std::vector<PlaneView>& sampled, double min, double max);

// Value → level of a window: (v − low) × 255 / (high − low), truncated,
// clamped; NaN gives 0.
std::uint8_t window_level(double value, std::pair<double, double> window);

}  // namespace quorvel::media
