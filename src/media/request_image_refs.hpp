// Images for the AI named in a provider request instead of carried by it.
// Asked for with "hold", `request_image` answers a reference rather than the
// image's Base64 text and keeps the image made; the page puts the reference
// where the text goes in an image part of the request (a whole string, or
// the end of a data URL), and
// `fill_request_images` puts the text in as the request leaves. The
// megabytes of a batch's images so never pass through the page. A reference
// holds the image's whole recipe, so one whose image is no longer kept (a
// run ended, or newer images took its room) is made again.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "media/request_images.hpp"

namespace quorvel::media {

inline constexpr std::string_view REQUEST_IMAGE_REF = "quorvel-request-image:";
inline constexpr const char* BAD_REQUEST_IMAGE_REF_TEXT = "La solicitud nombra una imagen que no se puede preparar";

// The job of a request_image call's arguments: root, project, image, spec
// and display.
Result<RequestImageJob> read_request_image_job(const Call& call);

// The reference for those arguments: the same arguments, the same text.
std::string request_image_ref(const Json& args);

// The job of every distinct reference in `body`, keyed by the reference's
// text, or the failure of the first that cannot be read. References are
// looked for only where the page puts an image's Base64 text.
Result<std::map<std::string, RequestImageJob>> read_request_image_refs(Json& body);

// `body` with every reference in its strings replaced by its image's Base64
// text (made ahead and kept, or made now): to `done`, exactly once, or the
// first failure.
void fill_request_images(RequestImages& images, Json body, std::function<void(Result<Json>)> done);

}  // namespace quorvel::media
