// Typed reading of a command's JSON arguments. A missing or mistyped key is
// the shell's argument failure, naming the command and the key.
#pragma once

#include <optional>
#include <string>

#include "lib/command.hpp"

namespace quorvel {

// The shell's argument failure text for `command` and `key`.
Failure argument_failure(std::string_view command, std::string_view key);

// Reads JSON arguments of one call. Every getter fails with the argument
// failure when the call is not a JSON object or the key is absent or of the
// wrong type.
class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}

  Result<std::string> text(std::string_view key) const;
  // Absent or null answers std::nullopt; any other non-text type fails.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // Any JSON value, null included; a copy, so one nested past
  // MAX_JSON_DEPTH is refused.
  Result<Json> value(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;

 private:
  Result<const Json*> find(std::string_view key) const;
  const Call& call_;
};

// Moves the value of `key` (any JSON value, null included) out of the
// arguments of `call`, for documents too large to copy; the key is left
// holding null. Fails like Args::value.
Result<Json> take_argument(Call& call, std::string_view key);

// The byte body of a byte-form call, or "Se esperaba un cuerpo binario".
Result<const Bytes*> byte_body(const Call& call);


}  // namespace quorvel
