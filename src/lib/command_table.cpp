#include "lib/command_table.hpp"

namespace quorvel {

std::optional<std::size_t> find_command(std::string_view name) {
  if (name.size() < MIN_COMMAND_NAME || name.size() > MAX_COMMAND_NAME) return std::nullopt;
  for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
    if (COMMANDS[i].name.size() == name.size() && COMMANDS[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace quorvel
