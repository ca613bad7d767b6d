#include "ai/commands.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include "ai/provider_proxy.hpp"
#include "lib/args.hpp"

namespace quorvel::ai {

namespace {

// The providers' addresses. Only a test build (CMake option
// QUORVEL_TEST_PROVIDERS) reads QUORVEL_TEST_PROVIDER_BASE, and only a plain
// http address on 127.0.0.1 with a port is taken, so keys can reach nothing
// but a fake provider of the test; a release build has no switch at all.
ProviderConfig provider_config() {
  ProviderConfig config;
#ifdef QUORVEL_TEST_PROVIDERS
  if (const char* value = std::getenv("QUORVEL_TEST_PROVIDER_BASE")) {
    std::string base = value;
    const std::string loopback = "http://127.0.0.1:";
    bool port_only = base.size() > loopback.size() && base.rfind(loopback, 0) == 0 &&
                     base.find_first_not_of("0123456789", loopback.size()) == std::string::npos;
    if (port_only) config.gemini_base = config.openai_base = config.anthropic_base = base;
  }
#endif
  return config;
}

}  // namespace

void bind_commands(Handlers& handlers, Services& services, BodyFiller fill_body) {
  auto proxy = std::make_shared<ProviderProxy>(services.runtime, services.secrets, provider_config());
  AppHandle* app = &services.app;
  handlers["provider_request"] = [proxy, app, fill_body](Call call, Reply reply) {
    Args args(call);
    auto provider = args.text("provider");
    if (!provider) return reply(provider.failure());
    auto method = args.text("method");
    if (!method) return reply(method.failure());
    auto path = args.text("path");
    if (!path) return reply(path.failure());
    auto key_override = args.optional_text("keyOverride");
    if (!key_override) return reply(key_override.failure());
    // With a `requestId`, each wait before a retry is told to the page.
    auto request_id = args.optional_text("requestId");
    if (!request_id) return reply(request_id.failure());
    // `body` may be null or left out: both send no request body.
    Json body = nullptr;
    if (call.args && call.args->is_object()) {
      auto it = call.args->find("body");
      if (it != call.args->end()) body = *it;
    }
    ProviderCall request{*provider, *method, *path, std::move(body), *key_override, {}};
    if (*request_id) {
      request.on_retry = [app, id = **request_id](int retry, std::chrono::milliseconds delay, long status) {
        app->emit(PROVIDER_RETRY_EVENT, Json{{"requestId", id}, {"retry", retry}, {"delayMs", delay.count()}, {"status", status}});
      };
    }
    auto send = [proxy, reply](ProviderCall request) {
      proxy->request(std::move(request), [reply](Result<Json> result) {
        if (!result) return reply(result.failure());
        reply(Answer{std::move(result).value()});
      });
    };
    if (!fill_body || request.body.is_null()) return send(std::move(request));
    Json unfilled = std::move(request.body);
    fill_body(std::move(unfilled), [send, reply, request = std::move(request)](Result<Json> filled) mutable {
      if (!filled) return reply(filled.failure());
      request.body = std::move(filled).value();
      send(std::move(request));
    });
  };
}

}  // namespace quorvel::ai
