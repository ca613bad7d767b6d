// One API key per provider in the credential store, under the service of
// this program; keys that the older generation stored under its own service
// are moved over the first time they are read.
#pragma once

#include <optional>
#include <string>

#include "legacy/secret_store.hpp"

namespace quorvel::keys {

inline constexpr const char* SERVICE = "com.quorvel.desktop";
inline constexpr const char* OLD_SERVICE = "com.tallyra.app";

// The address of a provider's key in the credential store.
struct Entry {
  std::string service;
  std::string account;
};

// The item of `provider` under the current service, or "Proveedor
// desconocido: {provider}" for a name other than gemini, openai, anthropic.
Result<Entry> entry(const std::string& provider);

// The stored key of `provider`, std::nullopt when none, or a failure text.
// A key found only under the older service is copied to the current one and
// then removed there; it is answered whatever that move gives.
Result<std::optional<std::string>> get_key(legacy::SecretStore& store, const std::string& provider);

// Stores `key`, trimmed, for `provider`.
Status set_api_key(legacy::SecretStore& store, const std::string& provider, const std::string& key);
// Whether a key exists for `provider` (moving an older one over).
Result<bool> has_api_key(legacy::SecretStore& store, const std::string& provider);
// Removes the key of `provider` under the older service, then the current one.
Status delete_api_key(legacy::SecretStore& store, const std::string& provider);

// `text` without leading and trailing white space (Unicode White_Space).
std::string trim_white_space(const std::string& text);

}  // namespace quorvel::keys
