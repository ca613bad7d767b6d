#include "ai/commands.hpp"

namespace quorvel::ai {

void bind_commands(Handlers& /*handlers*/, Services& /*services*/) {}

}  // namespace quorvel::ai
