#include "media/tiff_compose.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/parallel_parts.hpp"

namespace quorvel::media {

namespace {

// Levels by value for 8- and 16-bit types: level = table[value + offset].
struct LevelTable {
  std::vector<std::uint8_t> table;
  int offset = 0;
};

std::optional<LevelTable> level_table(SampleType type, std::pair<double, double> window) {
  LevelTable t;
  std::size_t size;
  switch (type) {
    case SampleType::u8:
      size = 256;
      break;
    case SampleType::i8:
      size = 256;
      t.offset = 128;
      break;
    case SampleType::u16:
      size = 65536;
      break;
    case SampleType::i16:
      size = 65536;
      t.offset = 32768;
      break;
    default:
      return std::nullopt;
  }
  t.table.resize(size);
  for (std::size_t i = 0; i < size; ++i)
    t.table[i] = window_level(static_cast<double>(static_cast<int>(i) - t.offset), window);
  return t;
}

}  // namespace

Raster render_planes(const std::vector<PlaneView>& views, bool shared, std::uint32_t width, std::uint32_t height) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  std::optional<std::pair<double, double>> common;
  if (shared) {
    std::vector<PlaneView> windowed;
    for (const auto& v : views)
      if (v.type != SampleType::u8) windowed.push_back(v);
    common = percentile_window(windowed);
  }
  // Each channel as levels through a table, or (32-bit and float samples)
  // levelled value by value into a plane of its own.
  struct Channel {
    const std::uint8_t* table = nullptr;
    int offset = 0;
    PlaneView view;
    std::vector<std::uint8_t> own;
    std::optional<LevelTable> lookup;
  };
  std::vector<Channel> channels(std::min(views.size(), MAX_CHANNELS));
  static const LevelTable IDENTITY = [] {
    LevelTable t;
    t.table.resize(256);
    for (int i = 0; i < 256; ++i) t.table[i] = static_cast<std::uint8_t>(i);
    return t;
  }();
  for (std::size_t k = 0; k < channels.size(); ++k) {
    Channel& c = channels[k];
    const PlaneView& v = views[k];
    c.view = v;
    if (v.type == SampleType::u8) {
      c.table = IDENTITY.table.data();
      continue;
    }
    const auto window = common ? *common : percentile_window({v});
    c.lookup = level_table(v.type, window);
    if (c.lookup) {
      c.table = c.lookup->table.data();
      c.offset = c.lookup->offset;
      continue;
    }
    c.own.resize(v.length);
    with_type(v.type, [&](auto zero) {
      using T = decltype(zero);
      const T* values = static_cast<const T*>(v.values);
      for (std::size_t i = 0, j = v.start; i < v.length; ++i, j += v.step)
        c.own[i] = window_level(static_cast<double>(values[j]), window);
      return 0;
    });
    c.table = IDENTITY.table.data();
    c.view = PlaneView{SampleType::u8, c.own.data(), 0, 1, v.length};
  }

  Raster out;
  out.width = width;
  out.height = height;
  out.channels = channels.size() == 1 ? 1 : 3;
  out.pixels.resize(n * out.channels);
  // Pixels [from, to) of channel `c`, every `dst_step`-th byte of `dst`.
  auto level_into = [&](const Channel& c, std::uint8_t* dst, std::size_t dst_step, std::size_t from, std::size_t to) {
    with_type(c.view.type, [&](auto zero) {
      using T = decltype(zero);
      const T* values = static_cast<const T*>(c.view.values);
      const std::uint8_t* table = c.table;
      const std::ptrdiff_t offset = c.offset;
      const std::size_t step = c.view.step;
      std::size_t j = c.view.start + from * step;
      for (std::size_t i = from; i < to; ++i, j += step) {
        if constexpr (std::is_floating_point_v<T> || sizeof(T) == 4) {
          dst[i * dst_step] = table[static_cast<std::size_t>(values[j])];
        } else {
          dst[i * dst_step] = table[static_cast<std::ptrdiff_t>(values[j]) + offset];
        }
      }
      return 0;
    });
  };
  // Consecutive pixels per thread, every channel of one pixel by the same
  // thread: each page of the picture is written by one thread alone.
  const std::size_t stride = channels.size() == 1 ? 1 : 3;
  for_parts(n, part_count(n, std::size_t{1} << 20), [&](unsigned, std::size_t from, std::size_t to) {
    for (std::size_t k = 0; k < channels.size(); ++k) level_into(channels[k], out.pixels.data() + k, stride, from, to);
    // Two channels leave blue dark.
    for (std::size_t k = channels.size(); k < stride; ++k)
      for (std::size_t i = from; i < to; ++i) out.pixels[i * stride + k] = 0;
  });
  return out;
}

}  // namespace quorvel::media
