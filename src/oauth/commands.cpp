#include "oauth/commands.hpp"

namespace quorvel::oauth {

void bind_commands(Handlers& /*handlers*/, Services& /*services*/) {}

}  // namespace quorvel::oauth
