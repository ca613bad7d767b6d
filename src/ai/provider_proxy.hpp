// The AI provider proxy: one request to Gemini, OpenAI or Anthropic with the
// user's key in the provider's header, retries on rate limiting and overload,
// and one coded failure text when it does not succeed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "legacy/secret_store.hpp"
#include "lib/command.hpp"
#include "lib/http_client.hpp"
#include "lib/runtime.hpp"

namespace quorvel::ai {

// Where requests go and how long each attempt may take. Only code sets
// these (tests point the bases at 127.0.0.1); a running program has no
// switch that could send keys elsewhere.
struct ProviderConfig {
  std::string gemini_base = "https://generativelanguage.googleapis.com";
  std::string openai_base = "https://api.openai.com";
  std::string anthropic_base = "https://api.anthropic.com";
  std::chrono::milliseconds timeout{std::chrono::seconds(180)};
  // The most of one reply read: a detection reply, the largest a provider
  // sends, holds some megabytes at most.
  std::size_t max_reply = std::size_t{32} << 20;
  http::ClientOptions client;
};

// Runs `task` once `delay` has passed, holding no thread in between.
using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

// Told when a call waits before trying again: the retry's number (from 1),
// the wait and the status that caused it.
using RetryNotice = std::function<void(int retry, std::chrono::milliseconds delay, long status)>;

// The arguments of one `provider_request` call.
struct ProviderCall {
  std::string provider;
  std::string method;
  std::string path;
  Json body;  // null: no request body
  std::optional<std::string> key_override;
  RetryNotice on_retry;  // may be empty
};

// A call that passed its checks: where it goes, with which headers. Only its
// body is left to give.
struct CheckedCall {
  std::string method;
  std::string url;
  http::Headers headers;
  RetryNotice on_retry;
};

// API base of `provider` ("gemini", "openai", anything else: Anthropic).
const std::string& base_url(const ProviderConfig& config, std::string_view provider);

// True for an API path that cannot leave the provider's API: it starts with
// "/", holds no "..", "://", percent-encoded dot, control character or blank.
bool valid_path(std::string_view path);

// Seconds to wait before retry number `attempt` + 1: the `retry_after`
// header when it is a plain number of seconds (clamped to 1..60), else
// 2^(attempt+1) up to 60.
std::chrono::seconds retry_delay(const std::optional<std::string>& retry_after, int attempt);

// The coded failure for a non-2xx reply with status `status` and body `text`.
Failure reply_failure(long status, const std::string& text);

// What a call answers for the reply it ends with, as the transport
// delivered it: the JSON value of a 2xx reply, else its failure.
Result<Json> read_reply(long status, std::string_view body);

class ProviderProxy {
 public:
  // `scheduler` defaults to the run-time's timers.
  ProviderProxy(Runtime& runtime, legacy::SecretStore& secrets, ProviderConfig config = {}, Scheduler scheduler = {});

  // Runs one call; `done` receives the provider's JSON reply or the failure
  // text, on some thread of the run-time. The blocking transfer runs on the
  // blocking pool and the waits between attempts on timers.
  void request(ProviderCall call, std::function<void(Result<Json>)> done);

  // The checks of a call, in their order: provider, path, key (read from
  // the credential store unless overridden), method. Nothing of the call
  // (its body included) needs to exist before they pass.
  Result<CheckedCall> check(const ProviderCall& call) const;

  // Sends a checked call with `body` (null: none), as `request` does.
  void send(CheckedCall call, Json body, std::function<void(Result<Json>)> done);

 private:
  Runtime& runtime_;
  legacy::SecretStore& secrets_;
  ProviderConfig config_;
  Scheduler scheduler_;
};

}  // namespace quorvel::ai
