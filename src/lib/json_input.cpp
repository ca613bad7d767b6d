#include "lib/json_input.hpp"

#include <cstring>

namespace quorvel {

std::string json_too_deep_text() {
  return "el JSON tiene más de " + std::to_string(MAX_JSON_DEPTH) + " niveles de anidamiento";
}

bool json_too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char c = *p++;
    if (c == '"') {
      // Skip the string: up to the next quote that no backslash escapes.
      while (p < end) {
        const char* stop = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (stop == nullptr) return false;
        std::size_t backslashes = 0;
        for (const char* q = stop; q > p && q[-1] == '\\'; --q) ++backslashes;
        p = stop + 1;
        if (backslashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string json_error_text(const std::exception& e) {
  std::string text = e.what();
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (text.rfind("[json.exception.", 0) == 0) {
    auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

Result<Json> parse_json(std::string_view text) {
  if (json_too_deep(text)) return fail(json_too_deep_text());
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(json_error_text(e));
  }
}

Result<Json> parse_call_arguments(std::string_view command, std::string_view text) {
  std::string failure = "Argumentos inválidos para el comando " + std::string(command);
  if (text.empty()) return Json::object();
  if (json_too_deep(text)) return fail(failure + ": " + json_too_deep_text());
  Json args = Json::parse(text, nullptr, false);
  if (args.is_discarded()) return fail(failure);
  return args;
}

Json parse_json_or_discarded(std::string_view text) {
  if (json_too_deep(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace quorvel
