/*
 * Looks up values in a call's JSON arguments and turns a mismatch into a Failure that names the
 * command and key. text, number and boolean go through find, which yields a pointer into the
 * arguments, then check the type and copy the value out. take_argument moves the value out
 * instead, and byte_body serves calls whose body is not JSON.
 */
#include "lib/args.hpp"

#include "lib/json_input.hpp"

namespace quorvel {

Failure argument_failure(std::string_view command, std::string_view key) {
  return fail("argumento inválido en el comando " + std::string(command) + ": falta la clave «" +
              std::string(key) + "» o su tipo no es el esperado");
}

// The pointer refers into call_.args, so it must not outlive those arguments.
Result<const Json*> Args::find(std::string_view key) const {
  if (!call_.args || !call_.args->is_object()) return argument_failure(call_.name, key);
  auto it = call_.args->find(std::string(key));
  if (it == call_.args->end()) return argument_failure(call_.name, key);
  return &*it;
}

Result<std::string> Args::text(std::string_view key) const {
  TRY_ASSIGN(const Json* found, find(key));
  if (!found->is_string()) return argument_failure(call_.name, key);
  return found->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  // Doesn't use find, which reports an absent key as a failure; here absence is a valid answer.
  if (!call_.args || !call_.args->is_object()) return argument_failure(call_.name, key);
  auto it = call_.args->find(std::string(key));
  if (it == call_.args->end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return argument_failure(call_.name, key);
  return std::optional<std::string>{it->get<std::string>()};
}

Result<Json> Args::value(std::string_view key) const {
  TRY_ASSIGN(const Json* found, find(key));
  // A copy recurses once per level: a value nested past the limit, however
  // it was made, is refused before it is copied.
  if (json_deeper_than(*found))
    return fail("Argumentos inválidos para el comando " + call_.name + ": " + json_too_deep_text());
  return *found;
}

Result<double> Args::number(std::string_view key) const {
  TRY_ASSIGN(const Json* found, find(key));
  // Integers pass too and are converted: 3 gives 3.0, while whole numbers beyond 2^53 may be
  // rounded.
  if (!found->is_number()) return argument_failure(call_.name, key);
  return found->get<double>();
}

Result<bool> Args::boolean(std::string_view key) const {
  TRY_ASSIGN(const Json* found, find(key));
  if (!found->is_boolean()) return argument_failure(call_.name, key);
  return found->get<bool>();
}

Result<Json> take_argument(Call& call, std::string_view key) {
  if (!call.args || !call.args->is_object()) return argument_failure(call.name, key);
  auto it = call.args->find(std::string(key));
  if (it == call.args->end()) return argument_failure(call.name, key);
  // Moving doesn't walk the nested levels, so the depth check of Args::value has no counterpart
  // here. A second take of the same key succeeds and yields null.
  return std::move(*it);
}

Result<const Bytes*> byte_body(const Call& call) {
  if (call.is_json()) return fail("Se esperaba un cuerpo binario");
  return &call.body;
}

}  // namespace quorvel
