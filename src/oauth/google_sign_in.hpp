// Google sign-in through the system browser: OAuth 2.0 authorization code
// flow with PKCE (S256) and a one-shot loopback listener on 127.0.0.1.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "lib/http_client.hpp"
#include "lib/services.hpp"
#include "oauth/oauth_state.hpp"

namespace quorvel::oauth {

// Google's endpoints and the time limits. Only code sets these: tests point
// the endpoints at 127.0.0.1 and shorten the limits.
struct GoogleConfig {
  std::string authorization_endpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token_endpoint = "https://oauth2.googleapis.com/token";
  std::string userinfo_endpoint = "https://openidconnect.googleapis.com/v1/userinfo";
  std::chrono::milliseconds wait{std::chrono::seconds(300)};              // for the browser's redirect
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};    // each Google request
  std::chrono::milliseconds connection_timeout{std::chrono::seconds(5)};  // one connection to the listener
  // The most of one Google reply read: both are small JSON objects.
  std::size_t max_reply = std::size_t{1} << 20;
  http::ClientOptions client;
};

struct GoogleProfile {
  std::string email;
  std::string name;
  std::optional<std::string> picture;
  std::optional<std::string> id_token;
  // The command's answer: email, name, picture, id_token, in that order.
  OrderedJson to_json() const;
};

// `n` bytes from OpenSSL's secure generator as URL-safe Base64 without "=".
std::string random_b64(std::size_t n);

// The S256 code challenge of `verifier`.
std::string code_challenge(std::string_view verifier);

// The first value of `name` in the query of `url`, form-decoded.
std::optional<std::string> query_param(std::string_view url, std::string_view name);

// What a request to the loopback listener carries.
struct Redirect {
  std::string path;  // the target's path ("/" for Google's redirect)
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<std::string> state;
};

// The redirect read from the request line a connection sent the listener
// ("GET /?code=…&state=… HTTP/1.1", or whatever came instead), or the URL
// parser's failure text when the target is no URL.
Result<Redirect> read_redirect(std::string_view request_line);

// Whether `redirect` is the browser's return from Google for the sign-in
// whose state is `state`: the path "/", the same state, and a code or an
// error. Anything else that reaches the listener is answered and dropped.
bool is_our_redirect(const Redirect& redirect, std::string_view state);

// What the token endpoint answered: the access token (visible ASCII only)
// and the ID token when there is one.
struct TokenReply {
  std::string access_token;
  std::optional<std::string> id_token;
};

// The token endpoint's reply body read, or why it can't be used.
Result<TokenReply> read_token_reply(std::string_view body);

// The user information endpoint's reply body read into the profile, with the
// ID token of `tokens`.
Result<GoogleProfile> read_profile_reply(std::string_view body, const TokenReply& tokens);

// Google's consent page with the eight parameters in their fixed order.
std::string authorization_url(const GoogleConfig& config, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state);

// Runs one sign-in; `done` receives the profile or the failure text, once,
// from a thread of the run-time. Nothing blocks a worker: the listener and
// the wait are asynchronous and the two Google requests run on the blocking
// pool. `state` carries the cancel signal while the sign-in is pending,
// including while the Google requests run. Only the browser's redirect (or
// a cancel, or the time-out) ends the wait: any other program on this
// computer that connects to the listener, however it behaves, is answered
// or dropped, a few connections served at once, each for a short while.
void google_oauth_start(Runtime& runtime, AppHandle& app, OAuthState& state, const GoogleConfig& config,
                        const std::string& client_id, const std::string& client_secret,
                        std::function<void(Result<GoogleProfile>)> done);

}  // namespace quorvel::oauth
