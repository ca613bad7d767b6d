#include "media/commands.hpp"

namespace quorvel::media {

void bind_commands(Handlers& /*handlers*/, Services& /*services*/) {}

}  // namespace quorvel::media
