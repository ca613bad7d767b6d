#include "lib/dispatcher.hpp"

#include <atomic>
#include <cstdio>
#include <exception>

#include "lib/command_table.hpp"

namespace quorvel {

std::string command_not_found_text(std::string_view name) {
  return "Comando desconocido: " + std::string(name);
}

std::string not_implemented_text(std::string_view name) {
  return "El comando " + std::string(name) + " todavía no está disponible en esta versión";
}

namespace {

// Guarantees one answer per call: a second answer is dropped, and a body that
// lets its reply go without answering is answered with a failure.
class ReplyOnce {
 public:
  explicit ReplyOnce(Reply reply, std::string name) : reply_(std::move(reply)), name_(std::move(name)) {}
  ~ReplyOnce() {
    if (!answered_.exchange(true)) reply_(fail("El comando " + name_ + " terminó sin responder"));
  }
  void answer(Outcome outcome) {
    if (!answered_.exchange(true)) reply_(std::move(outcome));
  }

 private:
  Reply reply_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

void run_guarded(const Handler& handler, Call call, const std::shared_ptr<ReplyOnce>& once) {
  std::string name = call.name;
  try {
    handler(std::move(call), [once](Outcome outcome) { once->answer(std::move(outcome)); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel: el comando %s falló: %s\n", name.c_str(), e.what());
    once->answer(fail(std::string("Error inesperado: ") + e.what()));
  } catch (...) {
    once->answer(fail("Error inesperado en el comando " + name));
  }
}

}  // namespace

Dispatcher::Dispatcher(Runtime& runtime, Handlers handlers) : runtime_(runtime), handlers_(std::move(handlers)) {}

bool Dispatcher::dispatch_command(Call call, Reply reply) {
  auto index = find_command(call.name);
  if (!index) return false;
  const CommandSpec& spec = COMMANDS[*index];
  auto once = std::make_shared<ReplyOnce>(std::move(reply), call.name);

  if (spec.form == ArgForm::bytes && call.is_json()) {
    once->answer(fail("Se esperaba un cuerpo binario"));
    return true;
  }
  auto it = handlers_.find(spec.name);
  if (it == handlers_.end()) {
    once->answer(fail(not_implemented_text(spec.name)));
    return true;
  }
  const Handler& handler = it->second;
  if (spec.mode == RunMode::synchronous) {
    run_guarded(handler, std::move(call), once);
  } else {
    runtime_.spawn([&handler, call = std::move(call), once]() mutable { run_guarded(handler, std::move(call), once); });
  }
  return true;
}

}  // namespace quorvel
