#include "lib/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include <nlohmann/json.hpp>

#include "lib/curl_library.hpp"

namespace quorvel::http {

namespace {

// Why a callback ended the transfer.
enum class Stop { none, cancelled, body_too_large, head_too_large, sink_refused, failed };

// What the callbacks of one transfer share.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  bool head_done = false;
  std::size_t head_bytes = 0;
  Stop stop = Stop::none;
  std::string thrown;  // what a callback threw, for the log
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

// Ends the transfer from a data callback: any count other than the one
// received makes libcurl stop with a write error.
size_t stop(Transfer& t, Stop why) {
  t.stop = why;
  return 0;
}

// Runs a callback's body so that nothing it throws reaches libcurl, which is
// C: the exception is kept for the log and the transfer ends.
template <class Body>
size_t guarded(Transfer& t, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    t.thrown = "sin memoria";
  } catch (const std::exception& e) {
    t.thrown = e.what();
  } catch (...) {
    t.thrown = "excepción desconocida";
  }
  return stop(t, Stop::failed);
}

std::optional<std::uint64_t> declared_length(const Response& response) {
  auto v = response.header("content-length");
  if (!v || v->empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(v->c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || (*v)[0] == '-') return std::nullopt;
  return parsed;
}

// The end of a reply head: the declared length is checked against the
// limit before any of the body arrives.
size_t head_ended(Transfer& t, size_t n) {
  if (t.response.status < 200) return n;
  t.head_done = true;
  std::optional<std::uint64_t> length = declared_length(t.response);
  if (t.request->max_body && length && *length > t.request->max_body) return stop(t, Stop::body_too_large);
  if (t.request->on_head) t.request->on_head(t.response.status, length);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  return guarded(*t, [&]() -> size_t {
    t->head_bytes += n;
    if (t->head_bytes > MAX_HEAD_BYTES) return stop(*t, Stop::head_too_large);
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new head (after "100 Continue", or a proxy's CONNECT reply).
      t->response.headers.clear();
      t->head_done = false;
      auto blank = line.find(' ');
      t->response.status =
          blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
      return n;
    }
    if (line == "\r\n" || line == "\n") return head_ended(*t, n);
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      t->response.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    return n;
  });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  return guarded(*t, [&]() -> size_t {
    std::string_view chunk(data, n);
    if (t->request->sink) return t->request->sink(chunk) ? n : stop(*t, Stop::sink_refused);
    if (t->request->max_body && t->response.body.size() + n > t->request->max_body)
      return stop(*t, Stop::body_too_large);
    t->response.body.append(chunk);
    return n;
  });
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Any count but 0 aborts: `guarded`'s 0 for a failure becomes 1.
  const size_t go_on = 1;
  size_t answer = guarded(*t, [&]() -> size_t {
    if (t->request->cancelled && t->request->cancelled()) return stop(*t, Stop::cancelled);
    return go_on;
  });
  return answer == go_on ? 0 : 1;
}

bool token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7E); });
}

// What a failed transfer tells the user: its kind and a Spanish phrase.
Error described(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {ErrorKind::timeout, "se agotó el tiempo de espera"};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {ErrorKind::connect, "no se encontró el servidor"};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {ErrorKind::connect, "no se encontró el proxy"};
    case CURLE_COULDNT_CONNECT:
      return {ErrorKind::connect, "el servidor no aceptó la conexión"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return {ErrorKind::connect, "no se pudo establecer una conexión segura con el servidor"};
    // libcurl's own limits on a reply's head (one line of 100 KiB, all
    // of them 300 KiB), when they come before this client's.
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FILESIZE_EXCEEDED:
      return {ErrorKind::too_large, "el encabezado de la respuesta del servidor es demasiado grande"};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
      return {ErrorKind::broken, "el servidor cortó la conexión antes de terminar de responder"};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {ErrorKind::unreadable, "el servidor respondió algo que no se puede leer"};
    default:
      return {ErrorKind::other, "falló la comunicación con el servidor"};
  }
}

// Why the callbacks ended a transfer, in the same terms.
Error described(const Transfer& t) {
  switch (t.stop) {
    case Stop::cancelled:
      return {ErrorKind::cancelled, "se canceló la solicitud"};
    case Stop::body_too_large:
      return {ErrorKind::too_large, "la respuesta del servidor supera el límite de " + size_text(t.request->max_body)};
    case Stop::head_too_large:
      return {ErrorKind::too_large, "el encabezado de la respuesta del servidor es demasiado grande"};
    case Stop::sink_refused:
      return {ErrorKind::other, "no se pudo guardar la respuesta"};
    default:
      return {ErrorKind::other, "no se pudo leer la respuesta del servidor"};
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
    Error error = t.stop != Stop::none ? described(t) : described(code);
    error.head_received = t.head_done || status != 0;
    // libcurl's words (never the request's address, headers or body) are
    // for whoever reads the log, not for the user.
    if (error.kind != ErrorKind::cancelled) {
      std::string detail = t.stop == Stop::failed ? t.thrown : errbuf[0] ? trim(errbuf) : lib->easy_strerror(code);
      std::fprintf(stderr, "quorvel: HTTP: %s (%s)\n", error.message.c_str(), detail.c_str());
    }
    return error;
  }
  t.response.status = status;
  return std::move(t.response);
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t KIB = 1024;
  constexpr std::size_t MIB = KIB * KIB;
  if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
  if (bytes >= KIB && bytes % KIB == 0) return std::to_string(bytes / KIB) + " KiB";
  return std::to_string(bytes) + " bytes";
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
