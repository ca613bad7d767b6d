#include "oauth/google_sign_in.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <asio/bind_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include "lib/curl_library.hpp"
#include "lib/json_input.hpp"

namespace quorvel::oauth {

namespace {

using asio::ip::tcp;
using Done = std::function<void(Result<GoogleProfile>)>;

constexpr std::size_t REQUEST_LINE_LIMIT = 8192;
// Connections to the listener served at once; a newer one closes the
// oldest, so that no number of idle connections keeps the browser out.
constexpr std::size_t MAX_CONNECTIONS = 8;
// The pause before accepting again after the system refused a connection
// (out of descriptors, say).
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

const char* const CANCELLED_TEXT = "Inicio de sesión cancelado";
const char* const NOT_JSON_TEXT = "La respuesta de Google no es JSON válido";
const std::string LISTENER_FAILED = "No se pudo abrir el puerto local del inicio de sesión: ";

const std::string NOT_FOUND_REPLY = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string BAD_REQUEST_REPLY = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

const std::string DONE_PAGE =
    "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Quorvel</title></head>"
    "<body style=\"margin:0;min-height:100vh;display:flex;flex-direction:column;align-items:center;"
    "justify-content:center;font-family:system-ui;background:#161616;color:#e8e8e8\">"
    "<h1 style=\"font-weight:600\">Listo</h1><p>Ya podés volver a Quorvel y cerrar esta pestaña.</p></body></html>";

std::string b64url(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(written));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string first_piece_after_method(const std::string& line) {
  std::istringstream words(line);
  std::string method;
  std::string target;
  words >> method >> target;
  return target.empty() ? "/" : target;
}

std::optional<std::string> json_text(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One sign-in: the loopback listener, the wait, then the two Google requests.
class SignIn : public std::enable_shared_from_this<SignIn> {
 public:
  SignIn(Runtime& runtime, OAuthState& oauth, GoogleConfig config, std::string client_id, std::string client_secret,
         Done done)
      : runtime_(runtime),
        oauth_(oauth),
        config_(std::move(config)),
        client_id_(std::move(client_id)),
        client_secret_(std::move(client_secret)),
        done_(std::move(done)),
        strand_(asio::make_strand(runtime.executor())),
        acceptor_(strand_),
        deadline_(strand_),
        pause_(strand_) {}

  // Steps up to the browser. Listener failures answer at once.
  void start(AppHandle& app) {
    asio::error_code ec;
    tcp::endpoint any_port(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(any_port.protocol(), ec);
    if (!ec) acceptor_.bind(any_port, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return finish(fail(LISTENER_FAILED + ec.message()));
    auto bound = acceptor_.local_endpoint(ec);
    if (ec) return finish(fail(LISTENER_FAILED + ec.message()));
    redirect_uri_ = "http://127.0.0.1:" + std::to_string(bound.port());

    verifier_ = random_b64(48);
    state_ = random_b64(16);
    std::string url = authorization_url(config_, client_id_, redirect_uri_, code_challenge(verifier_), state_);

    std::weak_ptr<SignIn> weak = shared_from_this();
    ticket_ = oauth_.begin([weak] {
      if (auto self = weak.lock()) self->cancel();
    });
    // From here on everything runs on the strand, where a cancel lands too.
    asio::post(strand_, [self = shared_from_this(), &app, url] {
      if (self->cancelled_) return self->finish(fail_coded("CANCELLED", CANCELLED_TEXT));
      Status opened = app.open_url(url);
      if (!opened) {
        self->acceptor_.close();
        return self->finish(fail("No se pudo abrir el navegador: " + opened.error()));
      }
      self->waiting_ = true;
      self->deadline_.expires_after(self->config_.wait);
      self->deadline_.async_wait([self](const asio::error_code& error) {
        if (!error) self->end_wait(fail("Se agotó el tiempo de espera"));
      });
      self->accept_next();
    });
  }

  // The cancel signal; safe from any thread.
  void cancel() {
    cancelled_ = true;
    asio::post(strand_, [self = shared_from_this()] { self->end_wait(fail_coded("CANCELLED", CANCELLED_TEXT)); });
  }

 private:
  // One connection to the listener, for a short while at most.
  struct Connection {
    explicit Connection(const asio::strand<asio::any_io_executor>& strand) : socket(strand), limit(strand) {}
    tcp::socket socket;
    asio::steady_timer limit;
    std::string received;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  void accept_next() {
    auto connection = std::make_shared<Connection>(strand_);
    acceptor_.async_accept(connection->socket, [self = shared_from_this(), connection](const asio::error_code& ec) {
      if (!self->waiting_ || ec == asio::error::operation_aborted) return;
      if (ec) {
        // The listener stays: the system may take connections again soon.
        std::fprintf(stderr, "quorvel: inicio con Google: no se aceptó una conexión: %s\n", ec.message().c_str());
        self->pause_.expires_after(ACCEPT_PAUSE);
        self->pause_.async_wait([self](const asio::error_code& error) {
          if (!error && self->waiting_) self->accept_next();
        });
        return;
      }
      self->admit(connection);
      self->accept_next();
    });
  }

  // Serves `connection` beside the others, for `connection_timeout` at
  // most; the oldest goes when there are too many.
  void admit(const ConnectionPtr& connection) {
    if (open_.size() >= MAX_CONNECTIONS) drop(ConnectionPtr(open_.front()));
    open_.push_back(connection);
    connection->limit.expires_after(config_.connection_timeout);
    connection->limit.async_wait([self = shared_from_this(), connection](const asio::error_code& ec) {
      if (!ec) self->drop(connection);
    });
    read_request_line(connection);
  }

  void drop(const ConnectionPtr& connection) {
    asio::error_code ignored;
    connection->socket.close(ignored);
    connection->limit.cancel();
    open_.remove(connection);
  }

  // Reads the request line (up to 8 KiB), however it is split into packets.
  // A connection that breaks, or stays silent past its limit, is dropped.
  void read_request_line(const ConnectionPtr& connection) {
    asio::async_read_until(connection->socket, asio::dynamic_buffer(connection->received, REQUEST_LINE_LIMIT), "\n",
                           [self = shared_from_this(), connection](const asio::error_code& ec, std::size_t) {
                             if (!self->waiting_ || ec == asio::error::operation_aborted) return;
                             // The end of the stream or a full buffer: take what came.
                             if (ec && ec != asio::error::eof && ec != asio::error::not_found)
                               return self->drop(connection);
                             self->on_request(connection, http::utf8_lossy(connection->received));
                           });
  }

  void on_request(const ConnectionPtr& connection, const std::string& line) {
    auto redirect = read_redirect(line);
    if (!redirect) return answer(connection, BAD_REQUEST_REPLY);
    if (redirect->path != "/" || (!redirect->code && !redirect->error)) return answer(connection, NOT_FOUND_REPLY);
    if (!is_our_redirect(*redirect, state_)) return answer(connection, BAD_REQUEST_REPLY);
    // The browser's return: the wait ends here, whatever it says, and the
    // browser is told it may go back to the program.
    open_.remove(connection);
    answer(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(DONE_PAGE.size()) + "\r\nConnection: close\r\n\r\n" + DONE_PAGE);
    if (redirect->error) return end_wait(fail("Google rechazó el inicio de sesión: " + *redirect->error));
    end_wait(*redirect->code);
  }

  // Writes `reply` and closes the connection; a failure to write is ignored.
  void answer(const ConnectionPtr& connection, std::string reply) {
    auto text = std::make_shared<std::string>(std::move(reply));
    asio::async_write(connection->socket, asio::buffer(*text),
                      [self = shared_from_this(), connection, text](const asio::error_code&, std::size_t) {
                        self->drop(connection);
                      });
  }

  // Ends the wait with the code or a failure; later events change nothing.
  void end_wait(Result<std::string> outcome) {
    if (!waiting_) return;
    waiting_ = false;
    asio::error_code ignored;
    acceptor_.close(ignored);
    deadline_.cancel();
    pause_.cancel();
    while (!open_.empty()) drop(ConnectionPtr(open_.front()));
    if (!outcome) return finish(outcome.failure());
    runtime_.spawn_blocking([self = shared_from_this(), code = std::move(outcome).value()] { self->exchange(code); });
  }

  http::Request google_request(std::string method, std::string url) {
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = config_.request_timeout;
    request.max_body = config_.max_reply;
    request.cancelled = [this] { return cancelled_.load(); };
    return request;
  }

  // A time-out is a send failure like any other: coded OFFLINE for the token
  // endpoint, uncoded for the user information.
  Failure request_failure(const http::Error& error, bool token_endpoint) {
    if (error.kind == http::ErrorKind::cancelled) return fail_coded("CANCELLED", CANCELLED_TEXT);
    std::string text = error.kind == http::ErrorKind::connect
                           ? "No se pudo conectar con Google (" + error.message + ")"
                           : "No se pudo completar el inicio de sesión con Google: " + error.message;
    if (token_endpoint) return fail_coded("OFFLINE", text);
    return fail(text);
  }

  // Code for tokens, tokens for the profile (blocking pool).
  void exchange(const std::string& code) {
    if (cancelled_) return finish(fail_coded("CANCELLED", CANCELLED_TEXT));
    http::Client client(config_.client);

    http::Request token = google_request("POST", config_.token_endpoint);
    std::string form = "code=" + http::form_encode(code) + "&client_id=" + http::form_encode(client_id_) +
                       "&code_verifier=" + http::form_encode(verifier_) +
                       "&redirect_uri=" + http::form_encode(redirect_uri_) + "&grant_type=authorization_code";
    if (!client_secret_.empty()) form += "&client_secret=" + http::form_encode(client_secret_);
    token.body = std::make_shared<const std::string>(std::move(form));
    token.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    http::Outcome tokens = client.send(token);
    if (!tokens.ok()) return finish(request_failure(tokens.error(), true));
    auto reply = read_token_reply(http::utf8_lossy(tokens.response().body));
    if (!reply) return finish(reply.failure());
    const std::string access_token = reply->access_token;

    http::Request info = google_request("GET", config_.userinfo_endpoint);
    info.headers.emplace_back("Authorization", "Bearer " + access_token);
    http::Outcome user = client.send(info);
    if (!user.ok()) return finish(request_failure(user.error(), false));
    auto profile = read_profile_reply(http::utf8_lossy(user.response().body), *reply);
    if (!profile) return finish(profile.failure());
    if (cancelled_) return finish(fail_coded("CANCELLED", CANCELLED_TEXT));
    finish(std::move(profile).value());
  }

  void finish(Result<GoogleProfile> result) {
    if (finished_.exchange(true)) return;
    oauth_.finish(ticket_);
    done_(std::move(result));
  }

  Runtime& runtime_;
  OAuthState& oauth_;
  GoogleConfig config_;
  std::string client_id_;
  std::string client_secret_;
  Done done_;
  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer deadline_;
  asio::steady_timer pause_;
  std::list<ConnectionPtr> open_;  // strand only
  std::string redirect_uri_;
  std::string verifier_;
  std::string state_;
  std::uint64_t ticket_ = 0;
  bool waiting_ = false;  // strand only
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace

OrderedJson GoogleProfile::to_json() const {
  OrderedJson answer = OrderedJson::object();
  answer["email"] = email;
  answer["name"] = name;
  answer["picture"] = picture ? OrderedJson(*picture) : OrderedJson(nullptr);
  answer["id_token"] = id_token ? OrderedJson(*id_token) : OrderedJson(nullptr);
  return answer;
}

std::string random_b64(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no hay fuente de azar segura");
  return b64url(bytes.data(), n);
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return b64url(digest, sizeof digest);
}

std::optional<std::string> query_param(std::string_view url, std::string_view name) {
  const curl::Library* lib = curl::library();
  if (!lib) return std::nullopt;
  auto cleanup = [lib](CURLU* u) { lib->url_cleanup(u); };
  std::unique_ptr<CURLU, decltype(cleanup)> parsed(lib->url(), cleanup);
  if (!parsed || lib->url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* raw = nullptr;
  if (lib->url_get(parsed.get(), CURLUPART_QUERY, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::string query(raw);
  lib->free(raw);
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string_view pair(query.data() + start, end - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string key = http::form_decode(pair.substr(0, eq));
      if (key == name) return eq == std::string_view::npos ? std::string() : http::form_decode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<Redirect> read_redirect(std::string_view request_line) {
  std::string url = "http://localhost" + first_piece_after_method(std::string(request_line));
  std::string why;
  const curl::Library* lib = curl::library(&why);
  if (!lib) return fail(why);
  auto cleanup = [lib](CURLU* u) { lib->url_cleanup(u); };
  std::unique_ptr<CURLU, decltype(cleanup)> parsed(lib->url(), cleanup);
  CURLUcode rc = lib->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return fail(lib->url_strerror(rc));
  std::string path = "/";
  char* raw = nullptr;
  if (lib->url_get(parsed.get(), CURLUPART_PATH, &raw, 0) == CURLUE_OK && raw != nullptr) {
    path = raw;
    lib->free(raw);
  }
  return Redirect{std::move(path), query_param(url, "code"), query_param(url, "error"), query_param(url, "state")};
}

bool is_our_redirect(const Redirect& redirect, std::string_view state) {
  return redirect.path == "/" && (redirect.code || redirect.error) && redirect.state &&
         same_text(*redirect.state, std::string(state));
}

Result<TokenReply> read_token_reply(std::string_view body) {
  Result<Json> read = parse_reply_json(body);
  if (!read) return fail(NOT_JSON_TEXT);
  const Json& reply = *read;
  auto access_token = json_text(reply, "access_token");
  if (!access_token)
    return fail("Google no devolvió un token: " + json_text(reply, "error_description").value_or(""));
  if (!http::visible_ascii(*access_token)) return fail("Google devolvió un token inválido");
  return TokenReply{*access_token, json_text(reply, "id_token")};
}

Result<GoogleProfile> read_profile_reply(std::string_view body, const TokenReply& tokens) {
  Result<Json> read = parse_reply_json(body);
  if (!read) return fail(NOT_JSON_TEXT);
  const Json& profile = *read;
  return GoogleProfile{json_text(profile, "email").value_or(""), json_text(profile, "name").value_or(""),
                       json_text(profile, "picture"), tokens.id_token};
}

std::string authorization_url(const GoogleConfig& config, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state) {
  std::string url = config.authorization_endpoint;
  url += "?client_id=" + http::form_encode(client_id);
  url += "&redirect_uri=" + http::form_encode(redirect_uri);
  url += "&response_type=code";
  url += "&scope=" + http::form_encode("openid email profile");
  url += "&code_challenge=" + http::form_encode(challenge);
  url += "&code_challenge_method=S256";
  url += "&state=" + http::form_encode(state);
  url += "&prompt=select_account";
  return url;
}

void google_oauth_start(Runtime& runtime, AppHandle& app, OAuthState& state, const GoogleConfig& config,
                        const std::string& client_id, const std::string& client_secret, Done done) {
  bool blank = client_id.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  if (blank) return done(fail_coded("NOT_CONFIGURED", "Falta configurar el cliente OAuth de Google"));
  auto sign_in = std::make_shared<SignIn>(runtime, state, config, client_id, client_secret, std::move(done));
  sign_in->start(app);
}

}  // namespace quorvel::oauth
