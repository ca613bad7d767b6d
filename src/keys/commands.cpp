/*
 * Registers the commands that store, look up and delete a provider's key; a missing argument or a
 * store failure ends a handler early as the command's failure.
 */
#include "keys/commands.hpp"

#include "keys/key_store.hpp"
#include "lib/args.hpp"

namespace quorvel::keys {

void bind_commands(Handlers& handlers, Services& services) {
  // The handlers keep a reference to this store after the function returns, so it must outlive the
  // handler table.
  legacy::SecretStore& store = services.secrets;
  handlers["set_api_key"] = sync_handler([&store](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string provider, args.text("provider"));
    TRY_ASSIGN(std::string key, args.text("key"));
    TRY(set_api_key(store, provider, key));
    return Answer{Json(nullptr)};
  });
  handlers["has_api_key"] = sync_handler([&store](const Call& call) -> Outcome {
    TRY_ASSIGN(std::string provider, Args(call).text("provider"));
    TRY_ASSIGN(bool present, has_api_key(store, provider));
    return Answer{Json(present)};
  });
  handlers["delete_api_key"] = sync_handler([&store](const Call& call) -> Outcome {
    TRY_ASSIGN(std::string provider, Args(call).text("provider"));
    TRY(delete_api_key(store, provider));
    return Answer{Json(nullptr)};
  });
}

}  // namespace quorvel::keys
