// Everything behind the command bridge, assembled once: the run-time, the
// credential store, the shared sign-in state and the dispatcher. The desktop
// shell and the command-line tool both build one.
#pragma once

#include <memory>

#include "legacy/secret_store.hpp"
#include "lib/close_protocol.hpp"
#include "lib/dispatcher.hpp"
#include "oauth/oauth_state.hpp"

namespace quorvel {

class Backend {
 public:
  Backend(AppHandle& app, std::unique_ptr<legacy::SecretStore> secrets, CloseProtocol& close);
  ~Backend();

  Dispatcher& dispatcher() { return *dispatcher_; }
  Runtime& runtime() { return runtime_; }
  Services& services() { return services_; }

 private:
  Runtime runtime_;
  std::unique_ptr<legacy::SecretStore> secrets_;
  oauth::OAuthState oauth_;
  Services services_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Every command body bound to its name; `app_exit` acts on `close`.
Handlers make_handlers(Services& services, CloseProtocol& close);

}  // namespace quorvel
