// The sign-in listener's request line: any bytes a browser (or anything
// else on this computer) sends end in a redirect's parts or a refusal, and
// only a request to "/" with the sign-in's state and a code or an error is
// taken for the browser's return.
#include "fuzz_support.hpp"
#include "lib/text.hpp"
#include "oauth/google_sign_in.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The listener reads up to the first newline, as lossy UTF-8.
  std::string line = text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto redirect = oauth::read_redirect(line);
  if (!redirect) {
    fuzz::require_refusal_text(redirect.error());
    return 0;
  }
  for (const auto* part : {&redirect->code, &redirect->error, &redirect->state}) {
    if (*part) (void)fuzz::sent_answer(Json(**part));
  }
  const std::string state = "c3RhdGUtZGUtcHJ1ZWJh";
  if (oauth::is_our_redirect(*redirect, state)) {
    fuzz::require(redirect->path == "/", "a return taken at another path");
    fuzz::require(redirect->state == state, "a return taken with another state");
    fuzz::require(redirect->code || redirect->error, "a return taken without a code or an error");
  }
  return 0;
}
