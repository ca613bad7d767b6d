// Binds the local segmentation commands.
#pragma once

#include "lib/services.hpp"

namespace quorvel::media {

void bind_cellpose_commands(Handlers& handlers, Services& services);

}  // namespace quorvel::media
