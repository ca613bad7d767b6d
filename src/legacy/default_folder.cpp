/*
 * Picks the projects folder by probing the disk, without creating anything.
 */
#include "legacy/default_folder.hpp"

#include <system_error>

namespace quorvel::legacy {

namespace fs = std::filesystem;

fs::path default_projects_folder(const fs::path& documents) {
  fs::path current = documents / "Quorvel";
  fs::path old = documents / "Tallyra";
  std::error_code ec;
  if (!fs::exists(current, ec)) {
    // A missing or unreadable older folder sets ec, and the current path wins.
    fs::directory_iterator it(old, ec);
    if (!ec && it != fs::directory_iterator()) return old;
  }
  return current;
}

}  // namespace quorvel::legacy
