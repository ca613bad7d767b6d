// A provider's reply as the proxy reads it once the transport has it: any
// body, under the statuses a call ends with, ends in a JSON value the page
// can take or in one failure text, coded as the interface reads it, that
// never carries more of the reply than a short message.
#include <string>
#include <string_view>

#include "ai/provider_proxy.hpp"
#include "fuzz_support.hpp"
#include "lib/json_input.hpp"
#include "lib/text.hpp"

using namespace quorvel;

namespace {

// The interface's reading of a failure: "CODE: message" or a plain text,
// never a code with nothing after it. A reply that is no JSON gives at most
// its first 300 characters, never the whole of a long one.
void require_failure_text(const std::string& text, bool readable) {
  fuzz::require_refusal_text(text);
  const std::size_t colon = text.find(": ");
  const bool coded =
      colon != std::string::npos && colon > 0 && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == colon;
  if (coded) fuzz::require(colon + 2 < text.size(), "a coded failure without a message");
  if (!readable) fuzz::require(text.size() <= 4 * 300 + 200, "more than 300 characters of an unreadable reply");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool readable = parse_reply_json(text::utf8_lossy(body)).ok();
  for (long status : {200L, 204L, 301L, 400L, 401L, 404L, 429L, 500L, 529L}) {
    Result<Json> read = ai::read_reply(status, body);
    if (!read) {
      require_failure_text(read.error(), readable);
      fuzz::require(status < 200 || status > 299 || read.error() == "La respuesta del proveedor no es JSON válido",
                    "a 2xx reply refused for another reason");
      continue;
    }
    fuzz::require(status >= 200 && status <= 299, "an error status answered as a value");
    fuzz::require(!json_deeper_than(*read), "a reply nested past the limit was answered");
    (void)fuzz::sent_answer(*read);
  }
  return 0;
}
