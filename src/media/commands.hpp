// Binds the bodies of this module's commands.
#pragma once

#include "lib/services.hpp"

namespace quorvel::media {

// Answers what fills in the images a provider request names by reference
// (`request_image` with "hold").
BodyFiller bind_commands(Handlers& handlers, Services& services);

}  // namespace quorvel::media
