// The JSON arguments of a page call: any text ends in arguments whose every
// key reads as its type or as the argument failure, or in a refusal; what
// is accepted is never nested deeper than the limit (later copies, compares
// and prints recurse once per level).
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "lib/args.hpp"
#include "lib/json_input.hpp"

using namespace quorvel;

namespace {

std::size_t depth_of(const Json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) pending.push_back({&child, depth + 1});
  }
  return deepest;
}

const char* const KEYS[] = {"project", "id", "name", "data", "path", "image", "text", "width", "force", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = parse_call_arguments("write_project", text);
  auto plain = parse_json(text);
  auto lenient = parse_json_or_discarded(text);
  if (!text.empty()) {
    fuzz::require(args.ok() == plain.ok(), "the argument reader and the JSON reader disagree");
    fuzz::require(plain.ok() == !lenient.is_discarded(), "the two JSON readers disagree");
  }
  if (!plain) fuzz::require_refusal_text(plain.error());
  if (!args) {
    fuzz::require(args.error().rfind("Argumentos inválidos para el comando write_project", 0) == 0,
                  "an argument refusal without the command's name");
    return 0;
  }
  fuzz::require(depth_of(*args) <= MAX_JSON_DEPTH, "a value nested past the limit was accepted");

  Call call = Call::json("write_project", *args);
  fuzz::require(call.args == *args, "a copy of the arguments differs");
  Args reader(call);
  for (const char* key : KEYS) {
    const bool present = args->is_object() && args->contains(key);
    auto value = reader.value(key);
    fuzz::require(value.ok() == present, "a present key can't be read, or an absent one can");
    if (auto t = reader.text(key)) fuzz::require(present && (*args)[key].is_string(), "a text that is none");
    if (auto n = reader.number(key)) fuzz::require(present && (*args)[key].is_number(), "a number that is none");
    if (auto b = reader.boolean(key)) fuzz::require(present && (*args)[key].is_boolean(), "a boolean that is none");
    auto optional = reader.optional_text(key);
    if (!optional) fuzz::require_refusal_text(optional.error());
    auto taken = take_argument(call, key);
    fuzz::require(taken.ok() == present, "take_argument disagrees with the reader");
  }
  (void)fuzz::sent_answer(*args);
  return 0;
}
