#include "lib/backend.hpp"

#include "account/commands.hpp"
#include "ai/commands.hpp"
#include "keys/commands.hpp"
#include "media/cellpose_commands.hpp"
#include "media/commands.hpp"
#include "media/raw.hpp"
#include "oauth/commands.hpp"
#include "platform/thread_priority.hpp"
#include "storage/commands.hpp"

namespace quorvel {

Handlers make_handlers(Services& services, CloseProtocol& close) {
  Handlers handlers;
  handlers["app_exit"] = [&close](Call, Reply reply) {
    reply(Answer{Json(nullptr)});
    close.app_exit();
  };
  storage::bind_commands(handlers, services);
  BodyFiller request_images = media::bind_commands(handlers, services);
  media::bind_cellpose_commands(handlers, services);
  keys::bind_commands(handlers, services);
  ai::bind_commands(handlers, services, std::move(request_images));
  account::bind_commands(handlers, services);
  oauth::bind_commands(handlers, services);
  return handlers;
}

Backend::Backend(AppHandle& app, std::unique_ptr<legacy::SecretStore> secrets, CloseProtocol& close)
    // Blocking work nobody waits for yields the processor to the window's
    // page; what the user waits for keeps the program's priority.
    : runtime_(0, 0, 0, platform::run_in_background),
      secrets_(std::move(secrets)),
      services_{runtime_, app, *secrets_, oauth_} {
  dispatcher_ = std::make_unique<Dispatcher>(runtime_, make_handlers(services_, close));
  // Development folders of camera RAW files that a killed process left.
  runtime_.spawn_blocking(
      [] {
        std::error_code ec;
        auto temp = std::filesystem::temp_directory_path(ec);
        if (!ec) media::remove_stale_raw_folders(temp, std::filesystem::file_time_type::clock::now());
      },
      Priority::background);
}

Backend::~Backend() { runtime_.shutdown(); }

}  // namespace quorvel
