#include "legacy/migration.hpp"

namespace quorvel::legacy {

void migrate_data_dirs(const std::string& /*identifier*/) {}

}  // namespace quorvel::legacy
