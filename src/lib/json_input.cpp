/*
 * Turns outside text into JSON values and refuses deep nesting before the parser sees it. The
 * parsing functions first run `json_too_deep`, a scan over the raw characters, and then hand the
 * text to the JSON library. `parse_reply_json` adds a second attempt: when the strict parse fails,
 * `forgiven` rewrites the text as plain JSON and the result goes through `parse_json` again.
 * `json_deeper_than` applies the same limit to values that already exist.
 */
#include "lib/json_input.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

std::string json_too_deep_text() {
  return "el JSON tiene más de " + std::to_string(MAX_JSON_DEPTH) + " niveles de anidamiento";
}

// A single pass with a counter and no recursion. With limit 1, `[[1]]` is refused at the second
// bracket, where the depth becomes 2. Unmatched closing brackets are ignored at depth 0, as the
// unsigned counter would wrap around.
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
        // An unterminated string swallows the rest of the text, so nothing after it can nest; the
        // parser reports the error.
        if (stop == nullptr) return false;
        std::size_t backslashes = 0;
        // An even run of backslashes escapes only itself: `\\"` ends the string, while `\"` does
        // not and the search goes on after that quote.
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
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
  Json args = Json::parse(text, nullptr, false);
  if (args.is_discarded()) return fail(failure);
  return args;
}

Json parse_json_or_discarded(std::string_view text) {
  if (json_too_deep(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

namespace {

bool number_char(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `token`, a whole JSON number, lies beyond the largest double.
bool overflows(const std::string& token) {
  char* end = nullptr;
  const double value = std::strtod(token.c_str(), &end);
  // The whole token must have been read: `1e5e5` stops after three characters, so it is left for
  // the parser to refuse.
  return end == token.c_str() + token.size() && std::isinf(value);
}

// Copies the string that starts at `text[i]` (its opening quote) to `out`,
// control characters escaped; answers where it ends and whether one was.
std::pair<std::size_t, bool> copy_string(std::string_view text, std::size_t i, std::string& out) {
  bool escaped = false;
  out += text[i++];
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      // Takes the backslash and the next character together, so an escaped quote does not end the
      // string. If the backslash is last, `i` ends one past the size, which the `<` tests of both
      // loops allow.
      out.append(text.substr(i, 2));
      i += 2;
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
      escaped = true;
      ++i;
    } else {
      out += static_cast<char>(c);
      ++i;
      if (c == '"') break;
    }
  }
  return {i, escaped};
}

// `text` with what parse_reply_json forgives written as plain JSON, or
// std::nullopt when it holds nothing to forgive.
std::optional<std::string> forgiven(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      auto [end, escaped] = copy_string(text, i, out);
      changed = changed || escaped;
      i = end;
    } else if (c == '-' || std::isdigit(c)) {
      std::size_t end = i;
      while (end < text.size() && number_char(text[end])) ++end;
      std::string token(text.substr(i, end - i));
      if (overflows(token)) {
        out += "null";
        changed = true;
      } else {
        out += token;
      }
      i = end;
    } else if (c < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += ' ';
      changed = true;
      ++i;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  // Without a change a second parse would fail in the same way, so the caller keeps the first
  // failure.
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace

Result<Json> parse_reply_json(std::string_view text) {
  // Valid text is never rewritten, and text that is too deep is not retried, since rewriting does
  // not remove brackets.
  Result<Json> strict = parse_json(text);
  if (strict || json_too_deep(text)) return strict;
  std::optional<std::string> plain = forgiven(text);
  if (!plain) return strict;
  return parse_json(*plain);
}

bool json_deeper_than(const Json& value, std::size_t limit) {
  // A list of pending containers replaces recursion. The number is how many containers surround
  // the item: for `[[1]]` the outer has 0 and the inner 1, so with limit 1 the inner gives 2 and
  // the answer is true.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const Json& child : *item)
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace quorvel
