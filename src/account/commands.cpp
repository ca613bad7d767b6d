#include "account/commands.hpp"

#include "account/account_client.hpp"
#include "legacy/secret_store.hpp"
#include "lib/args.hpp"

namespace quorvel::account {

namespace {

Outcome null_or(const Status& status) {
  if (!status) return status.failure();
  return Answer{Json(nullptr)};
}

}  // namespace

void bind_commands(Handlers& handlers, Services& services) {
  Runtime& runtime = services.runtime;
  legacy::SecretStore& secrets = services.secrets;

  handlers["account_request"] = [&runtime](Call call, Reply reply) {
    Args args(call);
    AccountCall request;
    for (auto [key, field] : {std::pair{"base", &request.base}, {"method", &request.method}, {"path", &request.path}}) {
      auto value = args.text(key);
      if (!value) return reply(value.failure());
      *field = *value;
    }
    auto body = args.optional_text("body");
    if (!body) return reply(body.failure());
    auto bearer = args.optional_text("bearer");
    if (!bearer) return reply(bearer.failure());
    request.body = *body;
    request.bearer = *bearer;
    runtime.spawn_blocking([request = std::move(request), reply = std::move(reply)] {
      Result<ApiResponse> response = account_request(request);
      if (!response) return reply(response.failure());
      reply(Answer{std::in_place_type<OrderedJson>, response->to_json()});
    });
  };

  handlers["account_token_get"] = sync_handler([&secrets](const Call&) -> Outcome {
    auto token = account_token_get(secrets);
    if (!token) return token.failure();
    return Answer{token->has_value() ? Json(**token) : Json(nullptr)};
  });

  handlers["account_token_set"] = sync_handler([&secrets](const Call& call) -> Outcome {
    auto token = Args(call).text("token");
    if (!token) return token.failure();
    return null_or(account_token_set(secrets, *token));
  });

  handlers["account_token_delete"] =
      sync_handler([&secrets](const Call&) -> Outcome { return null_or(account_token_delete(secrets)); });
}

}  // namespace quorvel::account
