// The choice between the current and the older generation's projects folder.
#pragma once

#include <filesystem>

namespace quorvel::legacy {

// documents/"Quorvel", unless it does not exist and documents/"Tallyra"
// holds at least one entry: then the older folder.
std::filesystem::path default_projects_folder(const std::filesystem::path& documents);

}  // namespace quorvel::legacy
