// Google's replies to the sign-in: any body of the token endpoint ends in a
// usable token or a refusal, and any body of the user information endpoint
// in a profile or a refusal.
#include "fuzz_support.hpp"
#include "lib/http_client.hpp"
#include "oauth/google_sign_in.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body = http::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto tokens = oauth::read_token_reply(body);
  oauth::TokenReply used;
  if (tokens) {
    fuzz::require(http::visible_ascii(tokens->access_token), "a token that can't travel in a header");
    used = *tokens;
  } else {
    fuzz::require_refusal_text(tokens.error());
  }
  auto profile = oauth::read_profile_reply(body, used);
  if (!profile) {
    fuzz::require_refusal_text(profile.error());
    return 0;
  }
  fuzz::require(profile->id_token == used.id_token, "the profile lost the ID token");
  (void)fuzz::sent_answer(profile->to_json());
  return 0;
}
