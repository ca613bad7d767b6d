#include "lib/args.hpp"

namespace quorvel {

Failure argument_failure(std::string_view command, std::string_view key) {
  return fail("argumento inválido en el comando " + std::string(command) + ": falta la clave «" +
              std::string(key) + "» o su tipo no es el esperado");
}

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
  if (!call_.args || !call_.args->is_object()) return argument_failure(call_.name, key);
  auto it = call_.args->find(std::string(key));
  if (it == call_.args->end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return argument_failure(call_.name, key);
  return std::optional<std::string>{it->get<std::string>()};
}

Result<Json> Args::value(std::string_view key) const {
  TRY_ASSIGN(const Json* found, find(key));
  return *found;
}

Result<double> Args::number(std::string_view key) const {
  TRY_ASSIGN(const Json* found, find(key));
  if (!found->is_number()) return argument_failure(call_.name, key);
  return found->get<double>();
}

Result<bool> Args::boolean(std::string_view key) const {
  TRY_ASSIGN(const Json* found, find(key));
  if (!found->is_boolean()) return argument_failure(call_.name, key);
  return found->get<bool>();
}

Result<const Bytes*> byte_body(const Call& call) {
  if (call.is_json()) return fail("Se esperaba un cuerpo binario");
  return &call.body;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

Result<std::string> decode_form_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= raw.size()) return fail("valor de encabezado mal codificado");
      int hi = hex_digit(raw[i + 1]);
      int lo = hex_digit(raw[i + 2]);
      if (hi < 0 || lo < 0) return fail("valor de encabezado mal codificado");
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  if (!valid_utf8(out)) return fail("valor de encabezado mal codificado");
  return out;
}

}  // namespace quorvel
