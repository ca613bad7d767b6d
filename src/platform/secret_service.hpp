// The system credential store: the Secret Service over D-Bus (libsecret).
// Items carry the attributes "service" and "account", so a key is addressed
// exactly like a generic password by service and account name.
#pragma once

#include <memory>

#include "legacy/secret_store.hpp"

namespace quorvel::platform {

// The Secret Service of the user's session. Every call fails with a clear
// text when no Secret Service answers; secrets never go to a file instead.
std::unique_ptr<legacy::SecretStore> make_system_secret_store();

}  // namespace quorvel::platform
