// A hand-written DNG for tests: a little-endian TIFF with one IFD, enough
// of a camera RAW for LibRaw (a 16-bit RGGB mosaic with an Orientation tag).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/command.hpp"

namespace quorvel::media::fixtures {

// A little-endian TIFF with one IFD, written by hand: enough of a DNG for a
// RAW pipeline (a 16-bit RGGB mosaic with an Orientation tag).
class TiffWriter {
 public:
  enum Type : std::uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SRATIONAL = 10 };

  void add(std::uint16_t tag, Type type, std::uint32_t count, Bytes data) {
    entries_.push_back({tag, type, count, std::move(data)});
  }
  void shorts(std::uint16_t tag, std::vector<std::uint16_t> values) {
    Bytes data;
    for (auto v : values) put16(data, v);
    add(tag, SHORT, static_cast<std::uint32_t>(values.size()), data);
  }
  void longs(std::uint16_t tag, std::vector<std::uint32_t> values) {
    Bytes data;
    for (auto v : values) put32(data, v);
    add(tag, LONG, static_cast<std::uint32_t>(values.size()), data);
  }
  void bytes(std::uint16_t tag, Bytes values) { add(tag, BYTE, static_cast<std::uint32_t>(values.size()), values); }
  void ascii(std::uint16_t tag, const std::string& text) {
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    add(tag, ASCII, static_cast<std::uint32_t>(data.size()), data);
  }
  void rationals(std::uint16_t tag, Type type, std::vector<std::pair<std::int32_t, std::int32_t>> values) {
    Bytes data;
    for (auto [n, d] : values) {
      put32(data, static_cast<std::uint32_t>(n));
      put32(data, static_cast<std::uint32_t>(d));
    }
    add(tag, type, static_cast<std::uint32_t>(values.size()), data);
  }

  // The file: header, the IFD, the values that don't fit in an entry, and
  // the strip whose offset tag (273) is filled in here.
  Bytes finish(const Bytes& strip) {
    longs(273, {0});
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const std::uint32_t ifd_size = 2 + 12 * static_cast<std::uint32_t>(entries_.size()) + 4;
    std::uint32_t extra_offset = 8 + ifd_size;
    Bytes extra;
    std::uint32_t strip_offset = 0;
    for (auto& e : entries_) {
      if (e.data.size() > 4) {
        e.offset = extra_offset + static_cast<std::uint32_t>(extra.size());
        extra.insert(extra.end(), e.data.begin(), e.data.end());
        if (extra.size() % 2) extra.push_back(0);
      }
    }
    strip_offset = extra_offset + static_cast<std::uint32_t>(extra.size());
    Bytes out = {'I', 'I', 42, 0};
    put32(out, 8);
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    for (auto& e : entries_) {
      if (e.tag == 273) {
        e.data.clear();
        put32(e.data, strip_offset);
      }
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, e.count);
      if (e.data.size() > 4) {
        put32(out, e.offset);
      } else {
        Bytes inline_value = e.data;
        inline_value.resize(4, 0);
        out.insert(out.end(), inline_value.begin(), inline_value.end());
      }
    }
    put32(out, 0);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
  }

  static void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

 private:
  struct Entry {
    std::uint16_t tag;
    Type type;
    std::uint32_t count;
    Bytes data;
    std::uint32_t offset = 0;
  };
  std::vector<Entry> entries_;
};

inline constexpr std::uint32_t RAW_WIDTH = 32;
inline constexpr std::uint32_t RAW_HEIGHT = 24;

// A 32 × 24 RGGB mosaic (or of the size given), red on its left half and
// blue on its right half, stored with Orientation 6 (to be turned 90°
// clockwise for display).
inline Bytes make_dng(std::uint32_t RAW_WIDTH = fixtures::RAW_WIDTH, std::uint32_t RAW_HEIGHT = fixtures::RAW_HEIGHT) {
  TiffWriter tiff;
  tiff.longs(254, {0});
  tiff.longs(256, {RAW_WIDTH});
  tiff.longs(257, {RAW_HEIGHT});
  tiff.shorts(258, {16});
  tiff.shorts(259, {1});
  tiff.shorts(262, {32803});
  tiff.ascii(271, "Prueba");
  tiff.ascii(272, "Mosaico de prueba");
  tiff.shorts(274, {6});
  tiff.shorts(277, {1});
  tiff.longs(278, {RAW_HEIGHT});
  tiff.longs(279, {RAW_WIDTH * RAW_HEIGHT * 2});
  tiff.shorts(284, {1});
  tiff.shorts(33421, {2, 2});
  tiff.bytes(33422, {0, 1, 1, 2});
  tiff.bytes(50706, {1, 4, 0, 0});
  tiff.bytes(50707, {1, 1, 0, 0});
  tiff.ascii(50708, "Prueba Mosaico");
  tiff.longs(50717, {4095});
  tiff.rationals(50721, TiffWriter::SRATIONAL,
                 {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
  tiff.rationals(50728, TiffWriter::RATIONAL, {{1, 1}, {1, 1}, {1, 1}});
  tiff.shorts(50778, {21});
  Bytes strip;
  for (std::uint32_t row = 0; row < RAW_HEIGHT; ++row) {
    for (std::uint32_t col = 0; col < RAW_WIDTH; ++col) {
      bool left = col < RAW_WIDTH / 2;
      int site = (row % 2) * 2 + (col % 2);  // 0 R, 1 and 2 G, 3 B
      std::uint16_t value = 200;
      if (site == 0 && left) value = 3800;
      if (site == 3 && !left) value = 3800;
      TiffWriter::put16(strip, value);
    }
  }
  return tiff.finish(strip);
}

}  // namespace quorvel::media::fixtures
