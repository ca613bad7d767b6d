#include "oauth/commands.hpp"

#include "lib/args.hpp"
#include "oauth/google_sign_in.hpp"
#include "oauth/oauth_state.hpp"

namespace quorvel::oauth {

void bind_commands(Handlers& handlers, Services& services) {
  handlers["google_oauth_start"] = [&services](Call call, Reply reply) {
    Args args(call);
    auto client_id = args.text("clientId");
    if (!client_id) return reply(client_id.failure());
    auto client_secret = args.text("clientSecret");
    if (!client_secret) return reply(client_secret.failure());
    static const GoogleConfig google;
    google_oauth_start(services.runtime, services.app, services.oauth, google, *client_id, *client_secret,
                       [reply](Result<GoogleProfile> profile) {
                         if (!profile) return reply(profile.failure());
                         reply(Answer{profile->to_json()});
                       });
  };
  // Synchronous: the dispatcher runs it at once on the calling thread.
  handlers["google_oauth_cancel"] = [&services](Call, Reply reply) {
    services.oauth.cancel();
    reply(Answer{Json(nullptr)});
  };
}

}  // namespace quorvel::oauth
