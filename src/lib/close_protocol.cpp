#include "lib/close_protocol.hpp"

namespace quorvel {

CloseProtocol::CloseProtocol(Hooks hooks) : hooks_(std::move(hooks)) {}

bool CloseProtocol::on_window_close_requested() {
  if (close_ready_.load()) return false;
  ask_to_close();
  return true;
}

bool CloseProtocol::on_exit_requested(std::optional<int> code) {
  if (code.has_value() || close_ready_.load()) return false;
  ask_to_close();
  return true;
}

void CloseProtocol::on_menu_event(std::string_view id) {
  if (id == "quit") ask_to_close();
}

void CloseProtocol::ask_to_close() {
  if (close_asked_.exchange(true)) return;
  if (hooks_.emit_close_requested) hooks_.emit_close_requested();
  hooks_.start_thread([this] { exit_watchdog(); });
}

void CloseProtocol::exit_watchdog() {
  hooks_.sleep(hooks_.watchdog_delay);
  if (hooks_.unanswered) hooks_.unanswered();
  close_ready_.store(true);
  hooks_.exit(0);
}

void CloseProtocol::app_exit() {
  close_ready_.store(true);
  hooks_.exit(0);
}

}  // namespace quorvel
