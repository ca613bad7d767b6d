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
    ProviderCall request{*provider, *method, *path, nullptr, *key_override, {}};
    if (*request_id) {
      request.on_retry = [app, id = **request_id](int retry, std::chrono::milliseconds delay, long status) {
        app->emit(PROVIDER_RETRY_EVENT, Json{{"requestId", id}, {"retry", retry}, {"delayMs", delay.count()}, {"status", status}});
      };
    }
    // Checked before anything is made for it: a call that will not be sent
    // has no images made.
    Result<CheckedCall> checked = proxy->check(request);
    if (!checked) return reply(checked.failure());
    // `body` may be null or left out: both send no request body. Taken, not
    // copied: it may hold a document's megabytes.
    Json body = nullptr;
    if (call.args && call.args->is_object() && call.args->contains("body")) body = take_argument(call, "body").value();
    auto send = [proxy, reply](CheckedCall checked, Json body) {
      proxy->send(std::move(checked), std::move(body), [reply](Result<Json> result) {
        if (!result) return reply(result.failure());
        reply(Answer{std::move(result).value()});
      });
    };
    if (!fill_body || body.is_null()) return send(std::move(checked).value(), std::move(body));
    fill_body(std::move(body), [send, reply, checked = std::move(checked).value()](Result<Json> filled) mutable {
      if (!filled) return reply(filled.failure());
      send(std::move(checked), std::move(filled).value());
    });
  };
}

}  // namespace quorvel::ai
