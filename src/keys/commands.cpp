#include "keys/commands.hpp"

namespace quorvel::keys {

void bind_commands(Handlers& /*handlers*/, Services& /*services*/) {}

}  // namespace quorvel::keys
