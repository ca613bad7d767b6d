#include "storage/compact_json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "lib/json_input.hpp"
#include "storage/store.hpp"

namespace quorvel::storage {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Writes a string as the JSON library escapes it: the quote, the backslash
// and control characters only, those with a one-letter escape by it and the
// others as \u00xx in lower case; everything else as it is.
constexpr std::array<bool, 256> escape_table() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = true;
  return table;
}
constexpr std::array<bool, 256> NEEDS_ESCAPE = escape_table();

void write_string(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!NEEDS_ESCAPE[c]) continue;
    out.append(run, p);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 15]);
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

struct Member {
  std::string_view key;
  element value;
};

bool write_element(std::string& out, element value, std::vector<std::vector<Member>>& scratch, std::size_t depth);

// The members in the order the JSON library keeps them: sorted by the bytes
// of their keys, and of repeated keys only the last.
void sort_members(std::vector<Member>& members) {
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  auto keep = members.begin();
  for (auto it = members.begin(); it != members.end(); ++it) {
    auto next = it + 1;
    if (next != members.end() && next->key == it->key) continue;
    *keep++ = *it;
  }
  members.erase(keep, members.end());
}

bool write_members(std::string& out, std::vector<Member>& members, std::vector<std::vector<Member>>& scratch,
                   std::size_t depth) {
  out.push_back('{');
  bool first = true;
  for (const Member& m : members) {
    if (!first) out.push_back(',');
    first = false;
    write_string(out, m.key);
    out.push_back(':');
    if (!write_element(out, m.value, scratch, depth + 1)) return false;
  }
  out.push_back('}');
  return true;
}

bool write_element(std::string& out, element value, std::vector<std::vector<Member>>& scratch, std::size_t depth) {
  char number[64];
  switch (value.type()) {
    case element_type::OBJECT: {
      // One list of members per level, kept between documents.
      if (scratch.size() <= depth) scratch.resize(depth + 1);
      std::vector<Member> members;
      members.swap(scratch[depth]);
      members.clear();
      // Held in a variable: the loop would outlive a temporary result.
      simdjson::dom::object object = value.get_object().value_unsafe();
      for (auto field : object) members.push_back({field.key, field.value});
      sort_members(members);
      bool ok = write_members(out, members, scratch, depth);
      members.swap(scratch[depth]);
      return ok;
    }
    case element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      simdjson::dom::array array = value.get_array().value_unsafe();
      for (element item : array) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_element(out, item, scratch, depth + 1)) return false;
      }
      out.push_back(']');
      return true;
    }
    case element_type::STRING:
      write_string(out, value.get_string().value_unsafe());
      return true;
    case element_type::INT64: {
      auto end = std::to_chars(number, number + sizeof number, value.get_int64().value_unsafe()).ptr;
      out.append(number, end);
      return true;
    }
    case element_type::UINT64: {
      auto end = std::to_chars(number, number + sizeof number, value.get_uint64().value_unsafe()).ptr;
      out.append(number, end);
      return true;
    }
    case element_type::DOUBLE: {
      double d = value.get_double().value_unsafe();
      // "-0" is an integer zero to the JSON library and a double here: the
      // general reader tells "-0" from "-0.0".
      if (d == 0 && std::signbit(d)) return false;
      auto end = nlohmann::detail::to_chars(number, number + sizeof number, d);
      out.append(number, end);
      return true;
    }
    case element_type::BOOL:
      out.append(value.get_bool().value_unsafe() ? "true" : "false");
      return true;
    case element_type::NULL_VALUE:
      out.append("null");
      return true;
  }
  return false;
}

}  // namespace

struct CompactProjectReader::Parser {
  simdjson::dom::parser parser;
  std::vector<std::vector<Member>> scratch;
  std::vector<Member> top;

  // Deeper documents are the general reader's to refuse.
  Parser() { limited = parser.allocate(1 << 16, MAX_JSON_DEPTH) == simdjson::SUCCESS; }
  bool limited = false;

  bool append(const simdjson::padded_string_view& text, std::string_view id, std::string& out) {
    if (!limited) return false;
    element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) return false;
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) return false;
    top.clear();
    for (auto field : object)
      if (!is_reader_mark(field.key)) top.push_back({field.key, field.value});
    // The folder's id takes the place of the stored one.
    top.push_back({"id", element()});
    sort_members(top);
    std::size_t before = out.size();
    // The compact text is shorter than the stored, indented one.
    out.reserve(before + text.size() + id.size() + 16);
    out.push_back('{');
    bool first = true;
    bool ok = true;
    for (const Member& m : top) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, m.key);
      out.push_back(':');
      if (m.key == "id") {
        write_string(out, id);
      } else if (!write_element(out, m.value, scratch, 1)) {
        ok = false;
        break;
      }
    }
    out.push_back('}');
    if (!ok) out.resize(before);
    return ok;
  }
};

CompactProjectReader::CompactProjectReader() : parser_(std::make_unique<Parser>()) {}
CompactProjectReader::~CompactProjectReader() = default;

bool CompactProjectReader::append(const fs::path& path, std::string_view id, std::string& out) {
  simdjson::padded_string text;
  if (simdjson::padded_string::load(path.string()).get(text) != simdjson::SUCCESS) return false;
  return parser_->append(text, id, out);
}

bool CompactProjectReader::append_text(std::string_view document, std::string_view id, std::string& out) {
  simdjson::padded_string text(document);
  return parser_->append(text, id, out);
}

std::string compact_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace quorvel::storage
