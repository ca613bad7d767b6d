#include "platform/secret_service.hpp"

#include <libsecret/secret.h>

#include <string>

namespace quorvel::platform {

namespace {

// Items are matched by "service" and "account" alone, whichever program
// wrote them, so keys stored by the older generation are found too.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.quorvel.desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &value;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

std::string unavailable_text(const std::string& detail) {
  return "El almacén de credenciales del sistema (Secret Service) no está disponible: " + detail;
}

// The failure text of `error`: a session without a Secret Service gets the
// explanation, any other failure the store's own text.
Failure to_failure(GError* raw) {
  std::unique_ptr<GError, ErrorFree> error(raw);
  std::string message = error->message != nullptr ? error->message : "error desconocido";
  bool unreachable = error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR ||
                     (error->domain == G_DBUS_ERROR &&
                      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                       error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_DISCONNECTED ||
                       error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
                       error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_TIMED_OUT ||
                       error->code == G_DBUS_ERROR_TIMEOUT));
  return fail(unreachable ? unavailable_text(message) : message);
}

using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, HashUnref>;

Result<Service> connect() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    if (error == nullptr) return fail(unavailable_text("sin respuesta"));
    std::unique_ptr<GError, ErrorFree> owned(error);
    return fail(unavailable_text(owned->message != nullptr ? owned->message : "sin respuesta"));
  }
  return Service(service);
}

Attributes address(const std::string& service, const std::string& account) {
  return Attributes(secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
}

Failure read_failure(const std::string& error) { return fail("No se pudo leer el llavero: " + error); }

class SecretServiceStore final : public legacy::SecretStore {
 public:
  // Every failure of a read is "No se pudo leer el llavero: {error}".
  Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
    auto connection = connect();
    if (!connection) return read_failure(connection.error());
    GError* error = nullptr;
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_service_lookup_sync(connection->get(), schema(), address(service, account).get(), nullptr, &error));
    if (error != nullptr) return read_failure(to_failure(error).text);
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>{std::string(bytes, length)};
  }

  Status set(const std::string& service, const std::string& account, const std::string& secret) override {
    TRY_ASSIGN(Service connection, connect());
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::string label = "Quorvel: " + account;
    GError* error = nullptr;
    gboolean stored = secret_service_store_sync(connection.get(), schema(), address(service, account).get(),
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error);
    if (error != nullptr) return to_failure(error);
    if (!stored) return fail("el almacén de credenciales no guardó el secreto");
    return {};
  }

  Status remove(const std::string& service, const std::string& account) override {
    TRY_ASSIGN(Service connection, connect());
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_service_clear_sync(connection.get(), schema(), address(service, account).get(), nullptr, &error);
    if (error != nullptr) return to_failure(error);
    return {};
  }
};

}  // namespace

std::unique_ptr<legacy::SecretStore> make_system_secret_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace quorvel::platform
