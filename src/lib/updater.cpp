#include "lib/updater.hpp"

namespace quorvel {

Updater::Updater(Runtime& runtime, AppHandle& app, UpdaterConfig config)
    : runtime_(runtime), app_(app), config_(std::move(config)) {}

void Updater::handle(const std::string& /*operation*/, const Json& /*args*/, Reply reply) {
  reply(fail("Las actualizaciones no están configuradas en esta compilación"));
}

}  // namespace quorvel
