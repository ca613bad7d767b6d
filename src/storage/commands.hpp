// Binds the bodies of the project, image, document and file commands.
#pragma once

#include "lib/services.hpp"

namespace quorvel::storage {

void bind_commands(Handlers& handlers, Services& services);

}  // namespace quorvel::storage
