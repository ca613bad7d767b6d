// The one entry of every command call from the page.
#pragma once

#include "lib/command.hpp"
#include "lib/services.hpp"

namespace quorvel {

class Dispatcher {
 public:
  // `handlers` maps command names to bodies; a table name without a body
  // answers the shell's not-implemented failure.
  Dispatcher(Runtime& runtime, Handlers handlers);

  // Returns false for a name outside the table (the shell then answers its
  // own command-not-found failure). Otherwise the call is answered through
  // `reply` exactly once: synchronous commands at once, every other as a
  // task of the run-time, so this never blocks the calling thread.
  bool dispatch_command(Call call, Reply reply);

 private:
  Runtime& runtime_;
  Handlers handlers_;
};

// The shell's own failure texts.
std::string command_not_found_text(std::string_view name);
std::string not_implemented_text(std::string_view name);

}  // namespace quorvel
