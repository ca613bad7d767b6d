#include "ai/commands.hpp"

#include <memory>

#include "ai/provider_proxy.hpp"
#include "lib/args.hpp"

namespace quorvel::ai {

void bind_commands(Handlers& handlers, Services& services) {
  auto proxy = std::make_shared<ProviderProxy>(services.runtime, services.secrets);
  handlers["provider_request"] = [proxy](Call call, Reply reply) {
    Args args(call);
    auto provider = args.text("provider");
    if (!provider) return reply(provider.failure());
    auto method = args.text("method");
    if (!method) return reply(method.failure());
    auto path = args.text("path");
    if (!path) return reply(path.failure());
    auto key_override = args.optional_text("keyOverride");
    if (!key_override) return reply(key_override.failure());
    // `body` may be null or left out: both send no request body.
    Json body = nullptr;
    if (call.args && call.args->is_object()) {
      auto it = call.args->find("body");
      if (it != call.args->end()) body = *it;
    }
    ProviderCall request{*provider, *method, *path, std::move(body), *key_override};
    proxy->request(std::move(request), [reply](Result<Json> result) {
      if (!result) return reply(result.failure());
      reply(Answer{std::move(result).value()});
    });
  };
}

}  // namespace quorvel::ai
