#include "oauth/commands.hpp"

#include <cstdlib>
#include <string>

#include "lib/args.hpp"
#include "oauth/google_sign_in.hpp"
#include "oauth/oauth_state.hpp"

namespace quorvel::oauth {

namespace {

// Google's endpoints. Only a test build (CMake option QUORVEL_TEST_GOOGLE)
// reads QUORVEL_TEST_GOOGLE_BASE, and only a plain http address on 127.0.0.1
// with a port is taken, so a test build can reach nothing but the fake Google
// of its test; a release build has no switch at all.
GoogleConfig google_config() {
  GoogleConfig config;
#ifdef QUORVEL_TEST_GOOGLE
  if (const char* value = std::getenv("QUORVEL_TEST_GOOGLE_BASE")) {
    std::string base = value;
    const std::string loopback = "http://127.0.0.1:";
    bool port_only = base.size() > loopback.size() && base.rfind(loopback, 0) == 0 &&
                     base.find_first_not_of("0123456789", loopback.size()) == std::string::npos;
    if (port_only) {
      config.authorization_endpoint = base + "/o/oauth2/v2/auth";
      config.token_endpoint = base + "/token";
      config.userinfo_endpoint = base + "/v1/userinfo";
    }
  }
#endif
  return config;
}

}  // namespace

void bind_commands(Handlers& handlers, Services& services) {
  handlers["google_oauth_start"] = [&services](Call call, Reply reply) {
    Args args(call);
    auto client_id = args.text("clientId");
    if (!client_id) return reply(client_id.failure());
    auto client_secret = args.text("clientSecret");
    if (!client_secret) return reply(client_secret.failure());
    static const GoogleConfig google = google_config();
    google_oauth_start(services.runtime, services.app, services.oauth, google, *client_id, *client_secret,
                       [reply](Result<GoogleProfile> profile) {
                         if (!profile) return reply(profile.failure());
                         reply(Answer{std::in_place_type<OrderedJson>, profile->to_json()});
                       });
  };
  // Synchronous: the dispatcher runs it at once on the calling thread.
  handlers["google_oauth_cancel"] = [&services](Call, Reply reply) {
    services.oauth.cancel();
    reply(Answer{Json(nullptr)});
  };
}

}  // namespace quorvel::oauth
