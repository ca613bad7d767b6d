// The one HTTP client of the backend (libcurl): AI providers, the account
// server, Google sign-in and the updater all send through it.
//
// Safe defaults that no caller can turn off: TLS certificates and host names
// are verified, redirects are never followed (they would carry keys, bearer
// tokens and passwords to another host), only http and https are spoken, and
// nothing of a request (address, headers, body) is ever printed. A header
// value holding a character outside visible ASCII is refused before anything
// is sent, so no header can be injected. A reply is read only up to the
// limits its request sets and the client's own limit on its head; nothing
// a reply holds can make a callback throw into libcurl.
//
// A failure is told in Spanish by its kind; libcurl's own words go to the
// standard error only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/text.hpp"

namespace quorvel::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  Headers headers;
  // The request body, shared so that retries send the same bytes without
  // serialising again; null sends no body.
  std::shared_ptr<const std::string> body;
  std::chrono::milliseconds timeout{0};          // the whole exchange; 0: none
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  // Ends the transfer when no byte moved for this long (long downloads); 0: off.
  std::chrono::seconds stall_timeout{0};
  std::string user_agent;  // empty: no User-Agent header
  // Largest reply body kept in `Response::body`; 0: no limit (only for a
  // request with a `sink`, which keeps nothing). A reply that declares or
  // sends more ends the transfer with ErrorKind::too_large.
  std::size_t max_body = 0;
  // Called once the reply head has arrived, with the status and the declared
  // body length (std::nullopt when the reply declares none).
  std::function<void(long status, std::optional<std::uint64_t> length)> on_head;
  // Takes the body in pieces instead of `Response::body`; false aborts.
  std::function<bool(std::string_view chunk)> sink;
  // Polled during the transfer (at least once a second); true aborts it.
  std::function<bool()> cancelled;
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case, in the order received
  std::string body;
  // The first value of header `name` (lower case), or std::nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
  invalid_request,  // refused before sending (bad header, address or method)
  connect,          // no connection: name resolution, refused, TLS handshake
  timeout,          // a time limit of the request ran out
  cancelled,        // `Request::cancelled` answered true
  too_large,        // the body went over `Request::max_body`, or the head over MAX_HEAD_BYTES
  broken,           // the connection ended before the reply was whole
  unreadable,       // the server answered something that is not HTTP
  other,            // anything else the transfer reported
};

// The most reply head (status line and header lines) read from a server.
inline constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;

struct Error {
  ErrorKind kind = ErrorKind::other;
  // What happened, in Spanish, never with request data: for
  // invalid_request a sentence of its own, for every other kind a phrase in
  // lower case to follow a colon or sit in parentheses ("no se encontró el
  // servidor").
  std::string message;
  bool head_received = false;  // the failure came while reading the body
};

// The reply, or why there is none.
class Outcome {
 public:
  Outcome(Response response) : response_(std::move(response)) {}  // NOLINT(google-explicit-constructor)
  Outcome(Error error) : error_(std::move(error)) {}               // NOLINT(google-explicit-constructor)
  bool ok() const { return response_.has_value(); }
  Response& response() { return *response_; }
  const Response& response() const { return *response_; }
  const Error& error() const { return error_; }

 private:
  std::optional<Response> response_;
  Error error_;
};

struct ClientOptions {
  // A PEM file of trusted certificate authorities used instead of the
  // system's; set only by tests that run their own TLS server.
  std::string ca_file;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  // Sends `request` and waits for the whole reply. Blocking: call it from
  // the run-time's blocking pool.
  Outcome send(const Request& request) const;

 private:
  ClientOptions options_;
};

// `bytes` as a size a person reads: "32 MiB", "1 MiB", "512 KiB".
std::string size_text(std::size_t bytes);

// True when every character of `value` is visible ASCII (0x21..0x7E): the
// form required of keys and tokens that travel in headers.
bool visible_ascii(std::string_view value);

using text::utf8_lossy;

// application/x-www-form-urlencoded form of one value ("+" for blanks).
std::string form_encode(std::string_view value);

using text::form_decode;

}  // namespace quorvel::http
