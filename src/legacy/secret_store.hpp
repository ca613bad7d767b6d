// The small interface of a credential store: secrets addressed by service
// and account name.
#pragma once

#include <optional>
#include <string>

#include "lib/result.hpp"

namespace quorvel::legacy {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored secret, std::nullopt when no entry exists, or the failure
  // text "No se pudo leer el llavero: {error}".
  virtual Result<std::optional<std::string>> get(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the entry.
  virtual Status set(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // Deletes the entry; a missing entry is success.
  virtual Status remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace quorvel::legacy
