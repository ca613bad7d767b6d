#include "ai/provider_proxy.hpp"
#include "lib/json_input.hpp"
#include "lib/text.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "keys/key_store.hpp"

namespace quorvel::ai {

namespace {

constexpr int MAX_RETRIES = 4;
constexpr std::size_t MESSAGE_CHARS = 300;

using text::trim;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool retryable(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504 || status == 529;
}

// The first `n` characters (code points) of valid UTF-8 `text`.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < n) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    i = std::min(text.size(), i + len);
    ++count;
  }
  return text.substr(0, i);
}

http::Headers auth_headers(const std::string& provider, const std::string& key) {
  if (provider == "gemini") return {{"x-goog-api-key", key}};
  if (provider == "openai") return {{"Authorization", "Bearer " + key}};
  return {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
}

using Done = std::function<void(Result<Json>)>;

// One call in flight: the request, built once, and where the answer goes.
struct Exchange {
  Runtime& runtime;
  Scheduler scheduler;
  http::Client client;
  http::Request request;
  Done done;
  RetryNotice on_retry;
};

// The failure of an attempt that got no reply.
Failure send_failure(const http::Error& error) {
  switch (error.kind) {
    case http::ErrorKind::timeout:
      // Also when the limit ran out while the body was arriving.
      return fail_coded("TIMEOUT", "El proveedor tardó más de 180 s en responder");
    case http::ErrorKind::connect:
      return fail_coded("OFFLINE", "No hay conexión con el proveedor (" + error.message + ")");
    case http::ErrorKind::invalid_request:
      return fail(error.message);
    default:
      return fail("No se pudo completar la solicitud al proveedor: " + error.message);
  }
}

void attempt(const std::shared_ptr<Exchange>& exchange, int number) {
  exchange->runtime.spawn_blocking([exchange, number] {
    http::Outcome outcome = exchange->client.send(exchange->request);
    if (!outcome.ok()) return exchange->done(send_failure(outcome.error()));
    http::Response& response = outcome.response();
    if (retryable(response.status) && number < MAX_RETRIES) {
      auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(retry_delay(response.header("retry-after"), number));
      if (exchange->on_retry) exchange->on_retry(number + 1, delay, response.status);
      exchange->scheduler(delay,
                          [exchange, number] { attempt(exchange, number + 1); });
      return;
    }
    exchange->done(read_reply(response.status, response.body));
  });
}

// Whether a reply body was meant as JSON: it opens an object or an array.
bool meant_as_json(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && (text[start] == '{' || text[start] == '[');
}

}  // namespace

const std::string& base_url(const ProviderConfig& config, std::string_view provider) {
  if (provider == "gemini") return config.gemini_base;
  if (provider == "openai") return config.openai_base;
  return config.anthropic_base;
}

bool valid_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find("..") != std::string_view::npos || path.find("://") != std::string_view::npos) return false;
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7F) return false;
  // "%2e" is a dot once decoded: "/%2e%2e/" and "/.%2E/" climb just as "..".
  std::string folded = lower(path);
  if (folded.find("%2e") != std::string::npos) return false;
  return true;
}

std::chrono::seconds retry_delay(const std::optional<std::string>& retry_after, int attempt) {
  auto fallback = std::chrono::seconds(std::min<long long>(60, 1LL << std::min(attempt + 1, 6)));
  if (!retry_after) return fallback;
  for (unsigned char c : *retry_after)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return fallback;
  std::string value = trim(*retry_after);
  if (!value.empty() && value.front() == '+') value.erase(0, 1);
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
    return fallback;
  unsigned long long seconds = 0;
  for (char c : value) {
    unsigned digit = static_cast<unsigned>(c - '0');
    if (seconds > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return fallback;
    seconds = seconds * 10 + digit;
  }
  return std::chrono::seconds(std::clamp<unsigned long long>(seconds, 1, 60));
}

Failure reply_failure(long status, const std::string& text) {
  std::optional<std::string> message;
  Result<Json> parsed = parse_reply_json(text);
  if (parsed && parsed->is_object() && parsed->contains("error")) {
    const Json& error = (*parsed)["error"];
    if (error.is_object() && error.contains("message")) {
      if (error["message"].is_string()) message = error["message"].get<std::string>();
    } else if (error.is_string()) {
      message = error.get<std::string>();
    }
  }
  const std::string status_text = std::to_string(status);
  std::string msg;
  if (status >= 300 && status <= 399)
    msg = "El proveedor respondió con una redirección (estado " + status_text +
          "), que no se sigue para no llevar la API key a otra dirección";
  else if (message && !trim(*message).empty())
    msg = *message;
  else if (!parsed && meant_as_json(text))
    msg = "El proveedor respondió con el estado " + status_text + " y su respuesta no es JSON válido";
  else if (trim(text).empty() || message)
    msg = "El proveedor respondió con el estado " + status_text + " sin decir el motivo";
  else
    msg = first_chars(text, MESSAGE_CHARS);
  const char* code = "PROVIDER_ERROR";
  if (status == 400) {
    code = lower(msg).find("api key") != std::string::npos ? "INVALID_KEY" : "PROVIDER_ERROR";
  } else if (status == 401 || status == 403) {
    code = "INVALID_KEY";
  } else if (status == 404) {
    code = "MODEL_NOT_FOUND";
  } else if (status == 429) {
    code = "RATE_LIMIT";
  } else if (status >= 500) {
    code = "PROVIDER_DOWN";
  }
  return fail_coded(code, msg);
}

Result<Json> read_reply(long status, std::string_view body) {
  std::string text = http::utf8_lossy(body);
  if (status < 200 || status > 299) return reply_failure(status, text);
  Result<Json> value = parse_reply_json(text);
  if (!value) return fail("La respuesta del proveedor no es JSON válido");
  return value;
}

ProviderProxy::ProviderProxy(Runtime& runtime, legacy::SecretStore& secrets, ProviderConfig config, Scheduler scheduler)
    : runtime_(runtime), secrets_(secrets), config_(std::move(config)), scheduler_(std::move(scheduler)) {
  if (!scheduler_) {
    scheduler_ = [&runtime](std::chrono::milliseconds delay, std::function<void()> task) {
      runtime.after(delay, std::move(task));
    };
  }
}

Result<CheckedCall> ProviderProxy::check(const ProviderCall& call) const {
  if (call.provider != "anthropic" && call.provider != "gemini" && call.provider != "openai")
    return fail("Proveedor desconocido: " + call.provider);
  if (!valid_path(call.path)) return fail("Ruta inválida");

  std::string key;
  std::string override_key = call.key_override ? trim(*call.key_override) : std::string();
  if (!override_key.empty()) {
    key = override_key;
  } else {
    auto stored = keys::get_key(secrets_, call.provider);
    // Coded, so that the interface never takes a credential-store failure
    // for a lost connection.
    if (!stored) return fail_coded("PROVIDER_ERROR", stored.error());
    if (!stored.value()) return fail_coded("NO_KEY", "No hay API key cargada para este proveedor");
    key = **stored;
  }
  // A key travels in a header: nothing but visible ASCII may reach it.
  if (!http::visible_ascii(key)) return fail_coded("INVALID_KEY", "La API key tiene caracteres no permitidos");
  if (call.method != "POST" && call.method != "GET") return fail("Método no permitido");
  return CheckedCall{call.method, base_url(config_, call.provider) + call.path, auth_headers(call.provider, key),
                     call.on_retry};
}

void ProviderProxy::send(CheckedCall call, Json body, Done done) {
  http::Request request;
  request.method = std::move(call.method);
  request.url = std::move(call.url);
  request.headers = std::move(call.headers);
  request.timeout = config_.timeout;
  request.max_body = config_.max_reply;
  if (!body.is_null()) {
    // Serialised once; every attempt sends the same bytes.
    request.body = std::make_shared<const std::string>(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    request.headers.emplace_back("Content-Type", "application/json");
  }
  auto exchange = std::make_shared<Exchange>(
      Exchange{runtime_, scheduler_, http::Client(config_.client), std::move(request), std::move(done), std::move(call.on_retry)});
  attempt(exchange, 0);
}

void ProviderProxy::request(ProviderCall call, Done done) {
  Result<CheckedCall> checked = check(call);
  if (!checked) return done(checked.failure());
  send(std::move(checked).value(), std::move(call.body), std::move(done));
}

}  // namespace quorvel::ai
