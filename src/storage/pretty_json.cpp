#include "storage/pretty_json.hpp"

#include <charconv>
#include <cmath>

#include "lib/json_input.hpp"

namespace quorvel::storage {

namespace {

constexpr size_t BLOCK = size_t{1} << 20;

// Whether a byte of a string is written as it is.
constexpr bool plain_byte(unsigned char u) { return u >= 0x20 && u != '"' && u != '\\'; }

// Prints into a buffer that is handed to the sink whenever it passes BLOCK.
// Nlohmann's objects are std::maps over std::string, whose order is the byte
// order of the keys (char_traits<char> compares as unsigned char), so
// iterating an object already yields the keys sorted as the file wants them.
class Printer {
 public:
  explicit Printer(const TextSink& sink) : sink_(sink) { out_.reserve(BLOCK + BLOCK / 4); }

  Status print(const Json& value) {
    TRY(value_at(value, 0));
    return flush();
  }

 private:
  Status flush() {
    if (out_.empty()) return {};
    Status sent = sink_(out_);
    out_.clear();
    return sent;
  }

  Status maybe_flush() { return out_.size() >= BLOCK ? flush() : Status{}; }

  void indent(size_t depth) { out_.append(depth * 2, ' '); }

  void string(const std::string& text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out_.push_back('"');
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const char* run = p;
      while (p < end && plain_byte(static_cast<unsigned char>(*p))) ++p;
      out_.append(run, static_cast<size_t>(p - run));
      if (p == end) break;
      auto u = static_cast<unsigned char>(*p++);
      switch (u) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          out_ += "\\u00";
          out_.push_back(HEX[u >> 4]);
          out_.push_back(HEX[u & 0xF]);
      }
    }
    out_.push_back('"');
  }

  template <class Int>
  void integer(Int number) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, end);
  }

  void floating(double number) {
    // JSON has no spelling for NaN or infinities; they are written as null.
    if (!std::isfinite(number)) {
      out_ += "null";
      return;
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    out_.append(text);
    // A float with an integral value keeps a fraction so it reads back as one.
    if (text.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
  }

  Status value_at(const Json& value, size_t depth) {
    switch (value.type()) {
      case Json::value_t::object: {
        if (value.empty()) {
          out_ += "{}";
          return {};
        }
        if (depth + 1 > MAX_JSON_DEPTH) return fail(json_too_deep_text());
        out_ += "{\n";
        const auto& members = value.get_ref<const Json::object_t&>();
        size_t left = members.size();
        for (const auto& [key, member] : members) {
          indent(depth + 1);
          string(key);
          out_ += ": ";
          TRY(value_at(member, depth + 1));
          if (--left > 0) out_.push_back(',');
          out_.push_back('\n');
          TRY(maybe_flush());
        }
        indent(depth);
        out_.push_back('}');
        return {};
      }
      case Json::value_t::array: {
        if (value.empty()) {
          out_ += "[]";
          return {};
        }
        if (depth + 1 > MAX_JSON_DEPTH) return fail(json_too_deep_text());
        out_ += "[\n";
        const auto& elements = value.get_ref<const Json::array_t&>();
        size_t left = elements.size();
        for (const Json& element : elements) {
          indent(depth + 1);
          TRY(value_at(element, depth + 1));
          if (--left > 0) out_.push_back(',');
          out_.push_back('\n');
          TRY(maybe_flush());
        }
        indent(depth);
        out_.push_back(']');
        return {};
      }
      case Json::value_t::string:
        string(value.get_ref<const std::string&>());
        return {};
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return {};
      case Json::value_t::number_integer:
        integer(value.get<std::int64_t>());
        return {};
      case Json::value_t::number_unsigned:
        integer(value.get<std::uint64_t>());
        return {};
      case Json::value_t::number_float:
        floating(value.get<double>());
        return {};
      default:
        out_ += "null";
        return {};
    }
  }

  const TextSink& sink_;
  std::string out_;
};

}  // namespace

Status write_pretty_json(const Json& value, const TextSink& sink) { return Printer(sink).print(value); }

Result<std::string> pretty_json_text(const Json& value) {
  std::string text;
  TRY(write_pretty_json(value, [&text](std::string_view block) -> Status {
    text.append(block);
    return {};
  }));
  return text;
}

std::string to_pretty_json(const Json& value) {
  auto text = pretty_json_text(value);
  return text ? std::move(text).value() : std::string();
}

}  // namespace quorvel::storage
