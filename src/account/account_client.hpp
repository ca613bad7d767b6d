// The account-server client: checked server addresses and API paths, one
// request per call, and the session token kept in the credential store.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "legacy/secret_store.hpp"
#include "lib/command.hpp"
#include "lib/http_client.hpp"
#include "lib/result.hpp"

namespace quorvel::account {

// Credential-store item of the session (refresh) token.
inline constexpr const char* TOKEN_SERVICE = "com.quorvel.desktop";
inline constexpr const char* TOKEN_ACCOUNT = "account-session";

// Set only by code; tests shorten the limit and trust their own authority.
struct AccountConfig {
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
  // The most of one reply read: the server answers small JSON objects.
  std::size_t max_reply = std::size_t{1} << 20;
  http::ClientOptions client;
};

// The answer of `account_request`, whatever the status.
struct ApiResponse {
  std::uint16_t status = 0;
  std::string body;  // UTF-8, invalid sequences replaced
  // The command's answer: status, then body.
  OrderedJson to_json() const;
};

struct AccountCall {
  std::string base;
  std::string method;
  std::string path;
  std::optional<std::string> body;    // null: no body, no content type
  std::optional<std::string> bearer;  // null or empty: no Authorization
};

// The normalised address of the account server (lower-case scheme and host,
// default port dropped, path kept), or the address failure text. https for
// any host; http only for localhost, 127.0.0.1 and [::1].
Result<std::string> validate_base(std::string_view address);

// True for "/health" and for "/v1/..." paths without "..", "?" or "#".
bool valid_path(std::string_view path);

// The answer for a reply with `status` and `body`, as the transport
// delivered it.
ApiResponse read_reply(long status, std::string_view body);

// Sends one request and waits for the reply (blocking: run it on the
// run-time's blocking pool).
Result<ApiResponse> account_request(const AccountCall& call, const AccountConfig& config = {});

// The stored session token, std::nullopt when none, or the store's failure.
Result<std::optional<std::string>> account_token_get(legacy::SecretStore& store);
// Stores `token` trimmed; "Token vacío" for a blank one.
Status account_token_set(legacy::SecretStore& store, const std::string& token);
// Deletes the token; deleting nothing succeeds.
Status account_token_delete(legacy::SecretStore& store);

}  // namespace quorvel::account
