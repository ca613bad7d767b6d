// What a TIFF's tags and descriptions say beyond its samples: tag text as
// UTF-8, the OME-XML and ImageJ descriptions (channel pages and names),
// and the physical pixel size from them or the resolution tags.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "media/tiff_window.hpp"

namespace quorvel::media {

// A text tag's bytes as UTF-8 (OME-XML and ImageJ write "µm" that way), or
// read as Latin-1 when they are not valid UTF-8; trailing NULs dropped.
std::string tag_text(const char* raw, std::size_t length);

// µm per unit of a length unit's name; nothing for unknown units.
std::optional<double> unit_factor(const std::string& unit);

// The pages of the first channels (at most `max_channels`) at Z = 0 and
// T = 0 of an OME-TIFF, by its TiffData entries or else its DimensionOrder;
// nothing when `description` is no OME-XML with a usable Pixels element or
// a page lies past `page_count`.
std::optional<std::vector<std::size_t>> ome_channel_pages(const std::string& description, std::size_t page_count,
                                                          std::size_t max_channels = MAX_CHANNELS);

// The number after "channels=" of an ImageJ description (at least 1, 1
// when absent); nothing when `description` is no ImageJ one.
std::optional<std::size_t> imagej_channels(const std::string& description);

// What the metadata say about the pixel size (µm per pixel).
struct SizeTags {
  std::string description;
  std::optional<double> x_resolution;
  int resolution_unit = 2;
};
std::optional<double> pixel_size_um(const SizeTags& tags);

// The pixel size and where it was read: "ome", "imagej" or "resolution"
// (the resolution tags: `per_unit` pixels per "cm" or "inch").
struct Calibration {
  double um = 0;
  std::string from;
  std::string unit;
  double per_unit = 0;
};
std::optional<Calibration> calibration(const SizeTags& tags);

// The OME-XML Channel names of a description, in document order.
std::vector<std::string> ome_channel_names(const std::string& description);

// The channels' names: the OME-XML Channel names of `description`, or else
// the non-blank `page_names` of the channel pages, trimmed; at most 3.
std::vector<std::string> channel_names(const std::string& description, const std::vector<std::string>& page_names);

}  // namespace quorvel::media
