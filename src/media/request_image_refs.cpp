#include "media/request_image_refs.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/args.hpp"
#include "lib/json_input.hpp"
#include "storage/store.hpp"

namespace quorvel::media {

namespace {

constexpr std::string_view DATA_URL_TAIL = ";base64,";

// Where a reference starts in `text`: the whole text, or after a data URL's
// ";base64,".
std::optional<std::size_t> ref_at(const std::string& text) {
  if (text.compare(0, REQUEST_IMAGE_REF.size(), REQUEST_IMAGE_REF) == 0) return 0;
  const std::size_t tail = text.find(DATA_URL_TAIL);
  if (tail == std::string::npos) return std::nullopt;
  const std::size_t at = tail + DATA_URL_TAIL.size();
  if (text.compare(at, REQUEST_IMAGE_REF.size(), REQUEST_IMAGE_REF) != 0) return std::nullopt;
  return at;
}

// The member `key` of `value` when it is an object holding it, else null.
Json* member(Json* value, const char* key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// Calls `visit` with each item of the array `value` (none when it is no array).
template <class Visit>
void each_item(Json* value, Visit&& visit) {
  if (value == nullptr || !value->is_array()) return;
  for (Json& item : *value) visit(item);
}

// Calls `visit` with every string of a provider request `body` that holds a
// reference, and where it starts. References are looked for only where the
// page puts an image's Base64 text: Gemini's `contents[].parts[].inline_data.data`,
// OpenAI's `messages[].content[].image_url.url` (a data URL) and Anthropic's
// `messages[].content[].source.data` of an image part; never in other text
// (a prompt may quote anything).
template <class Visit>
void each_ref(Json& body, Visit&& visit) {
  auto look = [&](Json* slot) {
    if (slot == nullptr || !slot->is_string()) return;
    auto& text = slot->get_ref<std::string&>();
    if (auto at = ref_at(text)) visit(text, *at);
  };
  each_item(member(&body, "contents"), [&](Json& content) {
    each_item(member(&content, "parts"), [&](Json& part) { look(member(member(&part, "inline_data"), "data")); });
  });
  each_item(member(&body, "messages"), [&](Json& message) {
    each_item(member(&message, "content"), [&](Json& part) {
      Json* type = member(&part, "type");
      if (type == nullptr || !type->is_string()) return;
      if (*type == "image_url") look(member(member(&part, "image_url"), "url"));
      if (*type == "image") look(member(member(&part, "source"), "data"));
    });
  });
}

// A body being filled: its images arrive on pool threads in any order.
struct Filling {
  std::mutex lock;
  Json body;
  std::map<std::string, std::string> images;  // reference -> Base64 text, once made
  std::size_t waiting = 0;
  std::optional<Failure> failure;
  std::function<void(Result<Json>)> done;

  void finish() {
    if (failure) return done(*failure);
    each_ref(body, [&](std::string& text, std::size_t at) { text.replace(at, std::string::npos, images[text.substr(at)]); });
    done(std::move(body));
  }
};

}  // namespace

Result<RequestImageJob> read_request_image_job(const Call& call) {
  Args args(call);
  TRY_ASSIGN(std::string root, args.text("root"));
  TRY_ASSIGN(std::string project, args.text("project"));
  TRY_ASSIGN(std::string image, args.text("image"));
  TRY_ASSIGN(Json spec, args.value("spec"));
  TRY_ASSIGN(Json display, args.value("display"));
  RequestImageJob job;
  TRY_ASSIGN(job.file, storage::image_path(root, project, image));
  TRY_ASSIGN(job.spec, read_request_image_spec(spec));
  TRY_ASSIGN(job.tables, read_display_tables(display));
  return job;
}

std::string request_image_ref(const Json& args) {
  Json named = Json::object();
  for (const char* key : {"root", "project", "image", "spec", "display"})
    if (auto it = args.find(key); it != args.end()) named[key] = *it;
  return std::string(REQUEST_IMAGE_REF) + named.dump();
}

Result<std::map<std::string, RequestImageJob>> read_request_image_refs(Json& body) {
  std::map<std::string, RequestImageJob> jobs;
  std::optional<Failure> unreadable;
  each_ref(body, [&](std::string& text, std::size_t at) {
    std::string ref = text.substr(at);
    if (unreadable || jobs.count(ref)) return;
    // Read like every outside text: one nested past the limit is refused
    // before anything copies it.
    Result<Json> args = parse_json(std::string_view(ref).substr(REQUEST_IMAGE_REF.size()));
    if (!args || !args->is_object()) {
      unreadable = fail(BAD_REQUEST_IMAGE_REF_TEXT);
      return;
    }
    auto job = read_request_image_job(Call::json("request_image", std::move(args).value()));
    if (!job) {
      unreadable = job.failure();
      return;
    }
    jobs.emplace(std::move(ref), std::move(job).value());
  });
  if (unreadable) return *unreadable;
  return jobs;
}

void fill_request_images(RequestImages& images, Json body, std::function<void(Result<Json>)> done) {
  auto read = read_request_image_refs(body);
  if (!read) return done(read.failure());
  std::map<std::string, RequestImageJob> jobs = std::move(read).value();
  if (jobs.empty()) return done(std::move(body));

  auto filling = std::make_shared<Filling>();
  filling->body = std::move(body);
  filling->waiting = jobs.size();
  filling->done = std::move(done);
  for (auto& entry : jobs) {
    images.add_kept(entry.first, std::move(entry.second), [filling, ref = entry.first](Result<std::string> made) {
      {
        std::lock_guard guard(filling->lock);
        if (made) filling->images[ref] = std::move(made).value();
        else if (!filling->failure) filling->failure = made.failure();
        if (--filling->waiting > 0) return;
      }
      filling->finish();
    }, Owed::yes);
  }
}

}  // namespace quorvel::media
