#include "keys/key_store.hpp"

namespace quorvel::keys {

Result<std::optional<std::string>> get_key(legacy::SecretStore& store, const std::string& provider) {
  return store.get(SERVICE, provider);
}

}  // namespace quorvel::keys
