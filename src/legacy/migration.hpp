// Copies the older generation's data folders to the current identifier's.
#pragma once

#include <string>

namespace quorvel::legacy {

// Runs once at start-up; never fails (failures are printed to standard error).
void migrate_data_dirs(const std::string& identifier);

}  // namespace quorvel::legacy
