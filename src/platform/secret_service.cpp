#include "platform/secret_service.hpp"

namespace quorvel::platform {

namespace {

class UnavailableSecretStore final : public legacy::SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string&, const std::string&) override { return unavailable(); }
  Status set(const std::string&, const std::string&, const std::string&) override { return unavailable(); }
  Status remove(const std::string&, const std::string&) override { return unavailable(); }

 private:
  static Failure unavailable() { return fail("El almacén de credenciales del sistema no está disponible"); }
};

}  // namespace

std::unique_ptr<legacy::SecretStore> make_system_secret_store() { return std::make_unique<UnavailableSecretStore>(); }

}  // namespace quorvel::platform
