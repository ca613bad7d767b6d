#include "storage/commands.hpp"

#include "storage/projects_dir.hpp"

namespace quorvel::storage {

void bind_commands(Handlers& handlers, Services& /*services*/) {
  handlers["default_projects_dir"] = sync_handler([](const Call&) -> Outcome {
    auto dir = default_projects_dir();
    if (!dir) return dir.failure();
    return Answer{Json(*dir)};
  });
}

}  // namespace quorvel::storage
