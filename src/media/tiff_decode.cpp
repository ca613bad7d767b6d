#include "media/tiff_decode.hpp"

#include <algorithm>
#include <new>

#include "media/tiff_bands.hpp"
#include "media/tiff_samples.hpp"

namespace quorvel::media {

Result<std::optional<std::vector<std::vector<double>>>> tiff_page_planes(const std::uint8_t* data, std::size_t size,
                                                                         std::size_t page) {
  if (!tiff_signature(data, size)) return fail(BAD_TIFF_TEXT);
  TiffFile file(data, size);
  TRY(file.open());
  if (page >= file.page_count() || !file.page(page).readable) return file.damaged();
  if (!has_planes(file.page(page))) return std::optional<std::vector<std::vector<double>>>{};
  TRY_ASSIGN(Samples s, read_samples(file, page));
  std::vector<std::vector<double>> planes;
  for (const auto& v : s.views()) {
    std::vector<double> plane(v.length);
    with_type(v.type, [&](auto zero) {
      using T = decltype(zero);
      for (std::size_t i = 0; i < v.length; ++i)
        plane[i] = static_cast<double>(static_cast<const T*>(v.values)[v.start + i * v.step]);
      return 0;
    });
    planes.push_back(std::move(plane));
  }
  return std::optional<std::vector<std::vector<double>>>{std::move(planes)};
}

namespace {

// The first full-resolution page (a file may start with a reduced copy).
std::size_t first_full_page(TiffFile& file) {
  for (std::size_t i = 0; i < file.page_count(); ++i) {
    const Page& p = file.page(i);
    if (p.readable && (p.subfile & FILETYPE_REDUCEDIMAGE) == 0) return i;
  }
  return 0;
}

// The pages that hold the channels: ImageJ's first channels= pages, the OME
// channels at Z = 0 and T = 0, or else the full-size pages of the first
// page's size; at most three, and at least the first page.
std::vector<std::size_t> channel_pages(TiffFile& file, std::size_t first_index, const std::string& description) {
  const Page first = file.page(first_index);
  auto candidate = [&](std::size_t i) {
    const Page& p = file.page(i);
    return p.readable && p.width == first.width && p.height == first.height && (p.subfile & FILETYPE_REDUCEDIMAGE) == 0;
  };
  auto first_candidates = [&](std::size_t limit) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < file.page_count() && out.size() < limit; ++i)
      if (candidate(i)) out.push_back(i);
    return out;
  };
  std::vector<std::size_t> kept;
  if (auto imagej = imagej_channels(description)) {
    kept = first_candidates(std::min(*imagej, MAX_CHANNELS));
  } else {
    std::optional<std::vector<std::size_t>> ome;
    if (first.samples == 1) ome = ome_channel_pages(description, file.page_count());
    if (ome && std::all_of(ome->begin(), ome->end(), candidate))
      kept = *ome;
    else
      kept = first_candidates(MAX_CHANNELS);
  }
  if (kept.empty()) kept.push_back(first_index);
  return kept;
}

// What the file says of its picture, before any pixel is read.
DecodedTiff described(const Page& first, const std::string& description) {
  DecodedTiff out;
  out.width = first.width;
  out.height = first.height;
  out.bit_depth = first.bits_tag ? *first.bits_tag : 8;
  if (auto found = calibration({description, first.x_resolution, first.resolution_unit})) {
    out.pixel_size_um = found->um;
    out.pixel_size_from = found->from;
    out.pixel_size_unit = found->unit;
    out.pixel_size_per_unit = found->per_unit;
  }
  return out;
}

// The picture whole in `out.raster`, or handed to `sink`.
Status deliver(DecodedTiff& out, RowSink* sink, const std::vector<PlaneView>& views, Windows windows) {
  if (sink == nullptr) {
    out.raster = render_planes(views, windows, out.width, out.height);
    return {};
  }
  return compose_planes(views, windows, out.width, out.height, *sink, SpentSamples::release);
}

// Channels from several one-sample pages, each with its own window.
Status decode_channel_pages(TiffFile& file, const std::vector<std::size_t>& kept, DecodedTiff& out, RowSink* sink) {
  if (sink != nullptr) {
    TRY_ASSIGN(bool banded, compose_in_bands(file, kept, ChannelPages::one_each, *sink));
    if (banded) return {};
  }
  std::vector<Samples> pages;
  std::vector<PlaneView> views;
  for (std::size_t i : kept) {
    TRY_ASSIGN(Samples s, read_samples(file, i));
    pages.push_back(std::move(s));
    views.push_back(pages.back().views()[0]);
  }
  return deliver(out, sink, views, Windows::each_own);
}

// A page whose pixels only libtiff's own renderer reads (palettes, one-bit
// and other layouts), already 8-bit.
Status decode_rendered_page(TiffFile& file, std::size_t index, DecodedTiff& out, RowSink* sink) {
  TRY_ASSIGN(out.raster, page_to_rgba(file, index));
  if (sink == nullptr) return {};
  // Already whole: handed over as one band.
  const Raster& r = out.raster;
  TRY(sink->begin(r.width, r.height, r.channels));
  TRY(sink->add(r.pixels.data(), 0, r.height));
  out.raster = Raster{};
  return {};
}

// The samples of one page as its channels, sharing one window.
Status decode_page_planes(TiffFile& file, const std::vector<std::size_t>& kept, DecodedTiff& out, RowSink* sink) {
  if (sink != nullptr) {
    TRY_ASSIGN(bool banded, compose_in_bands(file, kept, ChannelPages::first_only, *sink));
    if (banded) return {};
  }
  TRY_ASSIGN(Samples s, read_samples(file, kept[0]));
  return deliver(out, sink, s.views(), Windows::shared);
}

// decode_tiff, the picture held whole in `raster` or, with a `sink`, handed
// to it band after band.
Result<DecodedTiff> decode_into(const TiffSource& source, RowSink* sink) {
  if (!tiff_signature(source)) return fail(BAD_TIFF_TEXT);
  try {
    TiffFile file(source);
    TRY(file.open());
    const std::size_t first_index = first_full_page(file);
    const Page first = file.page(first_index);
    if (!first.readable) return file.damaged();
    if (first.width == 0 || first.height == 0) return fail(BAD_TIFF_TEXT);
    if (std::uint64_t{first.width} * first.height > MAX_PIXELS) return fail(too_large_text(first.width, first.height));
    // The description lives on page 0.
    std::string description = first.description;
    if (description.empty()) description = file.page(0).description;
    const std::vector<std::size_t> kept = channel_pages(file, first_index, description);

    DecodedTiff out = described(first, description);
    auto names = [&]() {
      std::vector<std::string> page_names;
      for (std::size_t i : kept) page_names.push_back(file.page(i).page_name);
      return channel_names(description, page_names);
    };
    const bool several_pages =
        kept.size() > 1 && std::all_of(kept.begin(), kept.end(), [&](std::size_t i) { return file.page(i).samples == 1; });
    if (several_pages && std::all_of(kept.begin(), kept.end(), [&](std::size_t i) { return has_planes(file.page(i)); })) {
      out.channels = static_cast<int>(kept.size());
      out.channel_names = names();
      TRY(decode_channel_pages(file, kept, out, sink));
    } else if (several_pages || !has_planes(file.page(kept[0]))) {
      out.channels = first.samples;
      TRY(decode_rendered_page(file, first_index, out, sink));
    } else {
      out.channels = first.samples;
      if (first.samples > 1) out.channel_names = names();
      TRY(decode_page_planes(file, kept, out, sink));
    }
    return out;
  } catch (const std::bad_alloc&) {
    return fail("No hay memoria suficiente para decodificar la imagen");
  }
}

}  // namespace

Result<DecodedTiff> decode_tiff(const TiffSource& source) { return decode_into(source, nullptr); }

Result<DecodedTiff> decode_tiff(const TiffSource& source, RowSink& sink) { return decode_into(source, &sink); }

}  // namespace quorvel::media
