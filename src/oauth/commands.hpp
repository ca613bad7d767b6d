// Binds the bodies of this module's commands.
#pragma once

#include "lib/services.hpp"

namespace quorvel::oauth {

void bind_commands(Handlers& handlers, Services& services);

}  // namespace quorvel::oauth
