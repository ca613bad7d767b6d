// The default projects folder.
#pragma once

#include <string>

#include "lib/result.hpp"

namespace quorvel::storage {

// Creates (when needed) and answers the default projects folder: inside the
// user's Documents folder, else "Proyectos" in the application data folder.
Result<std::string> default_projects_dir();

}  // namespace quorvel::storage
