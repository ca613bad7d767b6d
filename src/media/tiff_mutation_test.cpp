// Damaged TIFF files: every mutation of a set of valid files ends in a
// decoded picture or a Spanish refusal, within a bounded time.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "media/tiff_decode.hpp"
#include "media/tiff_fixtures.hpp"

namespace quorvel::media {
namespace {

using fixtures::FileOptions;
using fixtures::FixturePage;
using fixtures::write_tiff;

std::vector<std::pair<std::string, Bytes>> base_files() {
  std::vector<std::pair<std::string, Bytes>> out;
  auto ramp = [](FixturePage& p) {
    for (std::uint32_t i = 0; i < p.width * p.height * p.samples; ++i) p.values.push_back((i * 7) % 60000);
  };
  FixturePage grey;
  grey.width = 33;
  grey.height = 21;
  grey.bits = 16;
  grey.compression = COMPRESSION_LZW;
  grey.predictor = PREDICTOR_HORIZONTAL;
  grey.rows_per_strip = 4;
  ramp(grey);
  out.push_back({"lzw strips", write_tiff({grey, grey})});
  FixturePage planar = grey;
  planar.samples = 3;
  planar.planar = PLANARCONFIG_SEPARATE;
  planar.compression = COMPRESSION_ADOBE_DEFLATE;
  planar.tile = 16;
  planar.values.clear();
  ramp(planar);
  out.push_back({"planar tiles bigtiff", write_tiff({planar}, {true, true})});
  FixturePage floats = grey;
  floats.bits = 32;
  floats.format = 3;
  floats.predictor = PREDICTOR_FLOATINGPOINT;
  floats.compression = COMPRESSION_ADOBE_DEFLATE;
  floats.description = "<OME><Image><Pixels DimensionOrder=\"XYCZT\" SizeC=\"2\" PhysicalSizeX=\"0.3\"/></Image></OME>";
  out.push_back({"float ome", write_tiff({floats, floats})});
  FixturePage rgb;
  rgb.width = 24;
  rgb.height = 16;
  rgb.bits = 8;
  rgb.samples = 3;
  rgb.compression = COMPRESSION_PACKBITS;
  ramp(rgb);
  out.push_back({"rgb packbits", write_tiff({rgb})});
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/ui/images/fixtures/libtiff-lzw-jpeg-mm.tif", std::ios::binary);
  out.push_back({"libtiff jpeg", Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  return out;
}

// Offsets of the first IFD's entries (classic and BigTIFF) in `bytes`.
struct Ifd {
  bool big = false, little = true;
  std::size_t first = 0, entries = 0, entry_size = 12, count_size = 2;
};

std::uint64_t read_uint(const Bytes& b, std::size_t at, std::size_t size, bool little) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size && at + i < b.size(); ++i) {
    const std::uint64_t byte = b[at + i];
    v |= little ? byte << (8 * i) : byte << (8 * (size - 1 - i));
  }
  return v;
}

void write_uint(Bytes& b, std::size_t at, std::size_t size, bool little, std::uint64_t v) {
  for (std::size_t i = 0; i < size && at + i < b.size(); ++i)
    b[at + i] = static_cast<std::uint8_t>(little ? v >> (8 * i) : v >> (8 * (size - 1 - i)));
}

Ifd first_ifd(const Bytes& b) {
  Ifd ifd;
  ifd.little = b[0] == 'I';
  ifd.big = read_uint(b, 2, 2, ifd.little) == 43;
  ifd.entry_size = ifd.big ? 20 : 12;
  ifd.count_size = ifd.big ? 8 : 2;
  ifd.first = ifd.big ? read_uint(b, 8, 8, ifd.little) : read_uint(b, 4, 4, ifd.little);
  ifd.entries = read_uint(b, ifd.first, ifd.count_size, ifd.little);
  return ifd;
}

// Sets every value of the entries with `tag` in the first IFD (inline
// values only) to `value`, or their counts to `count`.
Bytes patch_entry(Bytes b, std::uint16_t tag, std::optional<std::uint64_t> value, std::optional<std::uint64_t> count) {
  const Ifd ifd = first_ifd(b);
  for (std::size_t i = 0; i < ifd.entries && i < 200; ++i) {
    const std::size_t at = ifd.first + ifd.count_size + i * ifd.entry_size;
    if (read_uint(b, at, 2, ifd.little) != tag) continue;
    const std::size_t count_size = ifd.big ? 8 : 4;
    if (count) write_uint(b, at + 4, count_size, ifd.little, *count);
    if (value) {
      const auto type = read_uint(b, at + 2, 2, ifd.little);
      const std::size_t size = type == 3 ? 2 : type == 16 ? 8 : 4;
      write_uint(b, at + 4 + count_size, size, ifd.little, *value);
    }
  }
  return b;
}

// The next-IFD pointer of the first IFD pointed back at the first IFD.
Bytes ifd_loop(Bytes b) {
  const Ifd ifd = first_ifd(b);
  const std::size_t next = ifd.first + ifd.count_size + ifd.entries * ifd.entry_size;
  write_uint(b, next, ifd.big ? 8 : 4, ifd.little, ifd.first);
  return b;
}

bool spanish_refusal(const std::string& text) {
  for (const char* start : {BAD_TIFF_TEXT, TRUNCATED_TIFF_TEXT, UNSUPPORTED_PIXELS_TEXT,
                            "La imagen es demasiado grande", "No hay memoria suficiente"})
    if (text.rfind(start, 0) == 0) return true;
  return false;
}

TEST(TiffMutations, EveryDamagedFileDecodesOrIsRefusedInSpanishInBoundedTime) {
  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  for (const auto& [name, base] : base_files()) {
    ASSERT_GT(base.size(), 64u) << name;
    // Bit flips at spread positions, one to eight at a time.
    std::uint32_t seed = 12345;
    for (int k = 0; k < 150; ++k) {
      Bytes b = base;
      const int flips = 1 + k % 8;
      for (int f = 0; f < flips; ++f) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t at =
            (k % 3 == 0) ? (seed >> 8) % std::min<std::size_t>(b.size(), 400) : (seed >> 8) % b.size();
        b[at] ^= static_cast<std::uint8_t>(1u << ((seed >> 4) % 8));
      }
      cases.push_back({name + " flips " + std::to_string(k), b});
    }
    // Truncations.
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{16}, base.size() / 4,
                            base.size() / 2, base.size() - 20, base.size() - 1})
      cases.push_back({name + " cut at " + std::to_string(cut),
                       Bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(cut))});
    // Huge sizes and counts.
    for (std::uint64_t huge :
         {std::uint64_t{0}, std::uint64_t{65535}, std::uint64_t{0x7fffffff}, std::uint64_t{0xffffffff}}) {
      cases.push_back(
          {name + " width " + std::to_string(huge), patch_entry(base, TIFFTAG_IMAGEWIDTH, huge, std::nullopt)});
      cases.push_back(
          {name + " height " + std::to_string(huge), patch_entry(base, TIFFTAG_IMAGELENGTH, huge, std::nullopt)});
      cases.push_back({name + " rows per strip " + std::to_string(huge),
                       patch_entry(base, TIFFTAG_ROWSPERSTRIP, huge, std::nullopt)});
      cases.push_back({name + " strip counts " + std::to_string(huge),
                       patch_entry(base, TIFFTAG_STRIPBYTECOUNTS, std::nullopt, huge)});
      cases.push_back({name + " tile counts " + std::to_string(huge),
                       patch_entry(base, TIFFTAG_TILEBYTECOUNTS, std::nullopt, huge)});
      cases.push_back({name + " description count " + std::to_string(huge),
                       patch_entry(base, TIFFTAG_IMAGEDESCRIPTION, std::nullopt, huge)});
      cases.push_back({name + " samples " + std::to_string(huge),
                       patch_entry(base, TIFFTAG_SAMPLESPERPIXEL, huge & 0xffff, std::nullopt)});
      cases.push_back({name + " bits " + std::to_string(huge),
                       patch_entry(base, TIFFTAG_BITSPERSAMPLE, huge & 0xffff, std::nullopt)});
    }
    {
      Bytes both = patch_entry(base, TIFFTAG_IMAGEWIDTH, 16384, std::nullopt);
      cases.push_back({name + " 16384 square", patch_entry(both, TIFFTAG_IMAGELENGTH, 16384, std::nullopt)});
    }
    cases.push_back({name + " IFD loop", ifd_loop(base)});
  }

  // A hang, not a figure: past this no load explains a case's time.
  const auto limit = std::chrono::seconds(60);
  int decoded = 0, refused = 0;
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto out = decode_tiff(c.bytes.data(), c.bytes.size());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, limit) << c.name;
    if (out) {
      ++decoded;
      EXPECT_EQ(out->raster.pixels.size(),
                static_cast<std::size_t>(out->raster.width) * out->raster.height * out->raster.channels)
          << c.name;
    } else {
      ++refused;
      EXPECT_TRUE(spanish_refusal(out.error())) << c.name << ": " << out.error();
    }
  }
  std::cout << cases.size() << " damaged files: " << decoded << " decoded, " << refused << " refused\n";
  // Both outcomes occur: the table exercises the refusals and the readings.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace quorvel::media
