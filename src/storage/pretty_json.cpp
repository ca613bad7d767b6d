#include "storage/pretty_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace quorvel::storage {

namespace {

void write_string(std::string& out, const std::string& text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(HEX[u >> 4]);
          out.push_back(HEX[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void write_float(std::string& out, double number) {
  // JSON has no spelling for NaN or infinities; they are written as null.
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  out.append(text);
  // A float with an integral value keeps a fraction so it reads back as one.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

void write_value(std::string& out, const Json& value, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      // Byte order of the UTF-8 keys, whatever order the object keeps.
      std::vector<const std::string*> keys;
      keys.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
      std::sort(keys.begin(), keys.end(),
                [](const std::string* a, const std::string* b) { return std::string_view(*a).compare(*b) < 0; });
      out += "{\n";
      for (size_t i = 0; i < keys.size(); ++i) {
        indent(out, depth + 1);
        write_string(out, *keys[i]);
        out += ": ";
        write_value(out, value.at(*keys[i]), depth + 1);
        if (i + 1 < keys.size()) out.push_back(',');
        out.push_back('\n');
      }
      indent(out, depth);
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (size_t i = 0; i < value.size(); ++i) {
        indent(out, depth + 1);
        write_value(out, value[i], depth + 1);
        if (i + 1 < value.size()) out.push_back(',');
        out.push_back('\n');
      }
      indent(out, depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      write_float(out, value.get<double>());
      return;
    default:
      out += "null";
      return;
  }
}

}  // namespace

std::string to_pretty_json(const Json& value) {
  std::string out;
  write_value(out, value, 0);
  return out;
}

}  // namespace quorvel::storage
