// One API key per provider in the credential store.
#pragma once

#include <optional>
#include <string>

#include "legacy/secret_store.hpp"

namespace quorvel::keys {

inline constexpr const char* SERVICE = "com.quorvel.desktop";
inline constexpr const char* OLD_SERVICE = "com.tallyra.app";

// The stored key of `provider`, std::nullopt when none, or a failure text.
Result<std::optional<std::string>> get_key(legacy::SecretStore& store, const std::string& provider);

}  // namespace quorvel::keys
