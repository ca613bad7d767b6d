// Binds the bodies of this module's commands.
#pragma once

#include "lib/services.hpp"

namespace quorvel::ai {

// The page's event for a provider call that waits before trying again:
// {requestId, retry, delayMs, status}.
inline constexpr const char* PROVIDER_RETRY_EVENT = "provider-retry";

// `fill_body` completes each request body before it is sent (the images
// the page names by reference); none sends bodies as they come.
void bind_commands(Handlers& handlers, Services& services, BodyFiller fill_body = {});

}  // namespace quorvel::ai
