#include "account/account_client.hpp"
#include "lib/text.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include "lib/app_identity.hpp"
#include "lib/curl_library.hpp"

namespace quorvel::account {

namespace {

const char* const INVALID_ADDRESS = "La dirección del servidor no es válida";

using text::trim;

// One part of a parsed address, or std::nullopt when it has none.
std::optional<std::string> part(const curl::Library& lib, CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (lib.url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  lib.free(value);
  return text;
}

std::string user_agent() { return std::string(APP_NAME) + "/" + std::string(APP_VERSION); }

// The failure of a request that got no whole reply. The codes are the ones
// the interface reads (OFFLINE and TIMEOUT both mark the server unreachable);
// a reply too large for an account server's is no lost connection, and has
// none.
Failure send_failure(const http::Error& error) {
  switch (error.kind) {
    case http::ErrorKind::invalid_request:
      return fail(error.message);
    // A limit that runs out while the body arrives is a time-out as well.
    case http::ErrorKind::timeout:
      return fail_coded("TIMEOUT", "El servidor de cuentas no respondió (" + error.message + ")");
    case http::ErrorKind::too_large:
      return fail("El servidor de cuentas respondió algo que no se puede usar: " + error.message);
    default:
      if (error.head_received)
        return fail_coded("OFFLINE", "No se pudo leer la respuesta del servidor de cuentas (" + error.message + ")");
      return fail_coded("OFFLINE", "No se pudo conectar con el servidor de cuentas (" + error.message + ")");
  }
}

}  // namespace

Result<std::string> validate_base(std::string_view address) {
  std::string text = trim(address);
  std::string why;
  const curl::Library* lib = curl::library(&why);
  if (!lib) return fail(why);
  auto cleanup = [lib](CURLU* u) { lib->url_cleanup(u); };
  std::unique_ptr<CURLU, decltype(cleanup)> url(lib->url(), cleanup);
  if (!url || lib->url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail(INVALID_ADDRESS);
  auto scheme = part(*lib, url.get(), CURLUPART_SCHEME);
  auto host = part(*lib, url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return fail(INVALID_ADDRESS);
  std::transform(scheme->begin(), scheme->end(), scheme->begin(), [](unsigned char c) { return std::tolower(c); });
  std::transform(host->begin(), host->end(), host->begin(), [](unsigned char c) { return std::tolower(c); });

  bool loopback = *host == "localhost" || *host == "127.0.0.1" || *host == "[::1]";
  if (!(*scheme == "https" || (*scheme == "http" && loopback)))
    return fail("El servidor de cuentas tiene que usar https://");
  auto filled = [&url, lib](CURLUPart which) { return !part(*lib, url.get(), which).value_or("").empty(); };
  // An empty user name or password ("https://@host") is no user name; an
  // empty query or fragment ("https://host/?", "https://host/#") still is
  // one. A "#" can only start the fragment, which the parser may drop.
  if (filled(CURLUPART_USER) || filled(CURLUPART_PASSWORD) || filled(CURLUPART_OPTIONS) ||
      part(*lib, url.get(), CURLUPART_QUERY) || part(*lib, url.get(), CURLUPART_FRAGMENT) || text.find('#') != std::string::npos)
    return fail(INVALID_ADDRESS);

  std::string normalised = *scheme + "://" + *host;
  if (auto port = part(*lib, url.get(), CURLUPART_PORT)) {
    bool default_port = (*scheme == "https" && *port == "443") || (*scheme == "http" && *port == "80");
    if (!default_port) normalised += ":" + *port;
  }
  normalised += part(*lib, url.get(), CURLUPART_PATH).value_or("/");
  return normalised;
}

bool valid_path(std::string_view path) {
  if (path == "/health") return true;
  return path.rfind("/v1/", 0) == 0 && path.find("..") == std::string_view::npos &&
         path.find('?') == std::string_view::npos && path.find('#') == std::string_view::npos;
}

ApiResponse read_reply(long status, std::string_view body) {
  return ApiResponse{static_cast<std::uint16_t>(status), http::utf8_lossy(body)};
}

OrderedJson ApiResponse::to_json() const {
  OrderedJson answer = OrderedJson::object();
  answer["status"] = status;
  answer["body"] = body;
  return answer;
}

Result<ApiResponse> account_request(const AccountCall& call, const AccountConfig& config) {
  TRY_ASSIGN(std::string base, validate_base(call.base));
  if (!valid_path(call.path)) return fail("Ruta de API inválida");
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (call.method != "GET" && call.method != "POST") return fail("Método no permitido");

  http::Request request;
  request.method = call.method;
  request.url = base + call.path;
  request.timeout = config.timeout;
  request.max_body = config.max_reply;
  request.user_agent = user_agent();
  if (call.bearer && !call.bearer->empty()) {
    // The token travels in a header; nothing but visible ASCII may reach it.
    if (!http::visible_ascii(*call.bearer)) return fail("El token de acceso tiene caracteres no permitidos");
    request.headers.emplace_back("Authorization", "Bearer " + *call.bearer);
  }
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::make_shared<const std::string>(*call.body);
  }

  http::Outcome outcome = http::Client(config.client).send(request);
  if (!outcome.ok()) return send_failure(outcome.error());
  const http::Response& response = outcome.response();
  return read_reply(response.status, response.body);
}

Result<std::optional<std::string>> account_token_get(legacy::SecretStore& store) {
  // The store's read failure already reads "No se pudo leer el llavero: …".
  return store.get(TOKEN_SERVICE, TOKEN_ACCOUNT);
}

Status account_token_set(legacy::SecretStore& store, const std::string& token) {
  std::string trimmed = trim(token);
  if (trimmed.empty()) return fail("Token vacío");
  Status stored = store.set(TOKEN_SERVICE, TOKEN_ACCOUNT, trimmed);
  if (!stored) return fail("No se pudo guardar en el llavero: " + stored.error());
  return {};
}

Status account_token_delete(legacy::SecretStore& store) { return store.remove(TOKEN_SERVICE, TOKEN_ACCOUNT); }

}  // namespace quorvel::account
