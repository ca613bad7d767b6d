#include "account/commands.hpp"

namespace quorvel::account {

void bind_commands(Handlers& /*handlers*/, Services& /*services*/) {}

}  // namespace quorvel::account
