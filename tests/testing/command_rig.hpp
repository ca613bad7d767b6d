// A dispatcher over one module's commands, with stand-ins for the app and
// the secret store, for tests that go through the command table the way
// the shell's calls do.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "lib/services.hpp"
#include "oauth/oauth_state.hpp"
#include "testing/testing.hpp"

namespace quorvel::testing {

class CommandRig {
 public:
  using Bind = std::function<void(Handlers&, Services&)>;

  // Binds the commands of `bind` over a run-time of `workers` and `blocking`
  // threads, its background threads started by `background_start` (the
  // program lowers them).
  explicit CommandRig(Bind bind, unsigned workers = 2, unsigned blocking = 2,
                      std::function<void()> background_start = {})
      : runtime(workers, blocking, 0, std::move(background_start)),
        services{runtime, app, secrets, oauth},
        dispatcher(runtime, bound(bind, services)) {}

  // Dispatches `call` and waits for its answer (a failure if the dispatcher refused it).
  Outcome call(Call call) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    if (!dispatcher.dispatch_command(std::move(call), [promise](Outcome o) { promise->set_value(std::move(o)); })) {
      ADD_FAILURE() << "the dispatcher refused the call";
      return fail("the dispatcher refused the call");
    }
    return answer.get();
  }

  Runtime runtime;
  NullApp app;
  MemorySecretStore secrets;
  oauth::OAuthState oauth;
  Services services;
  Dispatcher dispatcher;

 private:
  static Handlers bound(Bind bind, Services& services) {
    Handlers handlers;
    bind(handlers, services);
    return handlers;
  }
};

}  // namespace quorvel::testing
