// The system credential store: the Secret Service over D-Bus (libsecret).
#pragma once

#include <memory>

#include "legacy/secret_store.hpp"

namespace quorvel::platform {

std::unique_ptr<legacy::SecretStore> make_system_secret_store();

}  // namespace quorvel::platform
