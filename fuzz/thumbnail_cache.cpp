// A kept thumbnail as the cache reads it back from the user's cache folder,
// whatever the file came to hold: it is answered as it is only when it is a
// PNG whose chunks fit in it, and dropped otherwise; a sound entry is always
// answered.
#include <filesystem>

#include "fuzz_support.hpp"
#include "media/png.hpp"
#include "media/png_read.hpp"
#include "media/thumbnail_cache.hpp"

using namespace quorvel;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path picture = fuzz::scratch() / "img_1.png";
  const fs::path folder = fuzz::scratch() / "miniaturas";
  static const Bytes thumbnail = [] {
    const std::uint8_t rgb[4 * 3 * 3] = {};
    return media::encode_png_rgb(4, 3, rgb).value();
  }();
  if (!fs::exists(picture)) fuzz::write_bytes(picture, thumbnail.data(), thumbnail.size());
  const auto stamp = media::stamp_stored_file(picture);
  if (!stamp) fuzz::finding("the scratch picture has no stamp");
  media::ThumbnailCache cache(folder);
  cache.keep(*stamp, thumbnail);
  // The one entry kept, its content replaced by the input.
  fs::path entry;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) entry = item.path();
  if (entry.empty()) fuzz::finding("the thumbnail was not kept");
  fuzz::write_bytes(entry, data, size);
  const Bytes written(data, data + size);
  const bool sound = media::png_signature(data, size) && size > sizeof media::PNG_SIGNATURE && media::png_chunks_fit(written);
  auto found = cache.find(*stamp);
  if (found) {
    fuzz::require(*found == written, "a kept thumbnail was answered changed");
    fuzz::require(sound, "a damaged thumbnail was answered");
  } else {
    fuzz::require(!sound || size > (std::size_t{16} << 20), "a sound thumbnail was not answered");
    fuzz::require(!fs::exists(entry), "a damaged thumbnail was left in the cache");
  }
  cache.forget(stamp->id);
  return 0;
}
