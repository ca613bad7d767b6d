// The images a provider request names by reference, as provider_request
// reads them from the request body the page sent: any body ends in the jobs
// of its references or in a refusal, and nothing in it, however deep, is
// copied or walked past the limit.
#include <string_view>

#include "fuzz_support.hpp"
#include "lib/json_input.hpp"
#include "media/request_image_refs.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The body arrives as the "body" argument of the call, read as every
  // call's arguments are.
  auto body = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body) return 0;
  auto jobs = media::read_request_image_refs(*body);
  if (!jobs) {
    fuzz::require_refusal_text(jobs.error());
    return 0;
  }
  for (const auto& [ref, job] : *jobs) {
    fuzz::require(ref.rfind(media::REQUEST_IMAGE_REF, 0) == 0, "a reference that does not start as one");
    fuzz::require(job.file.filename().string().size() > 4, "a job without a stored picture");
  }
  (void)fuzz::sent_answer(*body);
  return 0;
}
