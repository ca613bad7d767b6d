// A TIFF's channel pages decoded a row of strips or tiles at a time, into
// a small buffer each thread reads again and again, so that their samples
// are never held whole: a first pass finds each channel's window (its least
// and greatest values and the values its histogram takes), a second
// composes each band into the 8-bit picture for a sink. The same picture as
// render_planes of the whole samples.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/command.hpp"
#include "media/tiff_compose.hpp"
#include "media/tiff_file.hpp"

namespace quorvel::media {

// Which pages hold the channels: one each (several one-sample pages, each
// channel with its own window), or the first page's planes (sharing one
// window when it has several).
enum class ChannelPages { one_each, first_only };

// Composes the channels of `pages` into `sink`, as `channel_pages` says.
// Answers false, with nothing handed to the sink, for pages whose samples
// are read whole instead (read_samples and compose_planes).
Result<bool> compose_in_bands(TiffFile& file, const std::vector<std::size_t>& pages, ChannelPages channel_pages,
                              RowSink& sink);

}  // namespace quorvel::media
