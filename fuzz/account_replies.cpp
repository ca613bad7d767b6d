// The account server's reply as the client reads it once the transport has
// it: any body, under any status, ends in the command's answer (the status
// and the body as UTF-8 text), which the shell sends to the page as JSON.
#include <string>
#include <string_view>

#include "account/account_client.hpp"
#include "fuzz_support.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes are the status, the rest the body.
  const long status = size >= 2 ? 100 + (data[0] | data[1] << 8) % 500 : 200;
  const std::string_view body = size >= 2 ? std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2)
                                          : std::string_view(reinterpret_cast<const char*>(data), size);
  account::ApiResponse answer = account::read_reply(status, body);
  fuzz::require(answer.status == status, "the status changed");
  fuzz::require(answer.body.size() >= body.size(), "part of the body was lost");
  // Strict serialisation: invalid UTF-8 in the body throws, and is a finding.
  std::string sent = answer.to_json().dump();
  fuzz::require(sent.rfind("{\"status\":", 0) == 0, "the answer's fields are out of order");
  return 0;
}
