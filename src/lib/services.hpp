// What the shell hands to command bodies: the run-time, the application
// handle, the credential store and the shared sign-in state. One explicit
// context object instead of globals.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "lib/runtime.hpp"

namespace quorvel::legacy {
class SecretStore;
}
namespace quorvel::oauth {
class OAuthState;
}

namespace quorvel {

// The running application as command bodies see it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Ends the process with `code` (an exit request that carries a code).
  virtual void exit(int code) = 0;
  // Sends a one-shot event with a JSON payload to the page.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Opens `url` with the system's handler (used by the sign-in flow).
  virtual Status open_url(const std::string& url) = 0;
};

struct Services {
  Runtime& runtime;
  AppHandle& app;
  legacy::SecretStore& secrets;
  oauth::OAuthState& oauth;
};

// The body of one command: reads its arguments from the call and answers
// through `reply`, exactly once, from any thread.
using Handler = std::function<void(Call call, Reply reply)>;
using Handlers = std::map<std::string, Handler, std::less<>>;

// Completes a request body before it is sent (puts in what it names by
// reference): answers it, or a failure, through `done`, exactly once.
using BodyFiller = std::function<void(Json body, std::function<void(Result<Json>)> done)>;

// Wraps a synchronous body so that it answers with its own result.
template <class Fn>
Handler sync_handler(Fn fn) {
  return [fn = std::move(fn)](Call call, Reply reply) { reply(fn(call)); };
}

}  // namespace quorvel
