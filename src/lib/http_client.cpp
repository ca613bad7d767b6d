#include "lib/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "lib/curl_library.hpp"

namespace quorvel::http {

namespace {

// What the callbacks of one transfer share.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  bool head_done = false;
  bool too_large = false;
  bool sink_refused = false;
  bool cancelled = false;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r' || text[begin] == '\n'))
    ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
    --end;
  return std::string(text.substr(begin, end - begin));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new head (after "100 Continue", or a proxy's CONNECT reply).
    t->response.headers.clear();
    t->head_done = false;
    auto blank = line.find(' ');
    t->response.status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (t->response.status >= 200) {
      t->head_done = true;
      if (t->request->on_head) {
        std::optional<std::uint64_t> length;
        if (auto v = t->response.header("content-length")) {
          char* end = nullptr;
          unsigned long long parsed = std::strtoull(v->c_str(), &end, 10);
          if (!v->empty() && end && *end == '\0') length = parsed;
        }
        t->request->on_head(t->response.status, length);
      }
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view chunk(data, n);
  if (t->request->sink) {
    if (!t->request->sink(chunk)) {
      t->sink_refused = true;
      return 0;
    }
    return n;
  }
  if (t->request->max_body && t->response.body.size() + n > t->request->max_body) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(chunk);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancelled && t->request->cancelled()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

bool token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7E); });
}

ErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::connect;
    default:
      return ErrorKind::other;
  }
}

Error invalid(std::string message) { return Error{ErrorKind::invalid_request, std::move(message), false}; }

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Outcome Client::send(const Request& request) const {
  if (request.method != "GET" && request.method != "POST") return invalid("Método HTTP no soportado");
  std::string why;
  const curl::Library* lib = curl::library(&why);
  if (!lib) return invalid(why);
  auto easy_cleanup = [lib](CURL* c) { lib->easy_cleanup(c); };
  std::unique_ptr<CURL, decltype(easy_cleanup)> curl(lib->easy_init(), easy_cleanup);
  if (!curl) return invalid("No se pudo crear el cliente HTTP");
  CURL* h = curl.get();

  auto list_free = [lib](curl_slist* l) { lib->slist_free_all(l); };
  std::unique_ptr<curl_slist, decltype(list_free)> list(nullptr, list_free);
  auto add_header = [&list, lib](const std::string& line) {
    curl_slist* grown = lib->slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return token_char(c); }))
      return invalid("Nombre de encabezado HTTP inválido");
    // The value is never quoted back: it may be a key or a token.
    if (!valid_header_value(value)) return invalid("El encabezado " + name + " tiene caracteres no permitidos");
    if (lower(name) == "content-type") has_content_type = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) return invalid("Sin memoria");
  }
  // No content type of libcurl's own, and no "Expect: 100-continue" wait.
  if (!has_content_type) add_header("Content-Type:");
  add_header("Expect:");
  if (!request.user_agent.empty() && !valid_header_value(request.user_agent)) return invalid("User-Agent inválido");

  Transfer t;
  t.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {0};

  lib->easy_setopt(h, CURLOPT_URL, request.url.c_str());
  lib->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  lib->easy_setopt(h, CURLOPT_MAXREDIRS, 0L);
  lib->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  lib->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) lib->easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
  lib->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(h, CURLOPT_VERBOSE, 0L);
  lib->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  lib->easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  if (!request.user_agent.empty()) lib->easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.timeout.count() > 0) lib->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout.count() > 0)
    lib->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.stall_timeout.count() > 0) {
    lib->easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib->easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  }
  if (request.method == "POST") {
    lib->easy_setopt(h, CURLOPT_POST, 1L);
    if (request.body) {
      lib->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      lib->easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else {
      lib->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      lib->easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
  } else {
    lib->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  lib->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  lib->easy_setopt(h, CURLOPT_HEADERDATA, &t);
  lib->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  lib->easy_setopt(h, CURLOPT_WRITEDATA, &t);
  lib->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  lib->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib->easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  CURLcode code = lib->easy_perform(h);

  long status = 0;
  lib->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    Error error;
    error.head_received = t.head_done || status != 0;
    if (t.cancelled) {
      error.kind = ErrorKind::cancelled;
      error.message = "Solicitud cancelada";
    } else if (t.too_large) {
      error.kind = ErrorKind::too_large;
      error.message = "La respuesta es demasiado grande";
    } else if (t.sink_refused) {
      error.kind = ErrorKind::other;
      error.message = "No se pudo guardar la respuesta";
    } else {
      error.kind = classify(code);
      error.message = errbuf[0] ? trim(errbuf) : lib->easy_strerror(code);
    }
    return error;
  }
  t.response.status = status;
  return std::move(t.response);
}

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= 0x21 && c <= 0x7E; });
}

std::string form_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace quorvel::http
