// quorvel-invoke NAME [JSON | @FILE] [--body FILE] [--header x-name=value]...
// Runs one command through the same dispatcher as the window, without a
// window: writes the JSON answer (or the raw bytes) to standard output; on
// failure writes the failure text to standard error and exits 1. "@FILE"
// reads the JSON arguments from a file, for documents larger than the
// system's limit on one command-line argument.
#include <cstdio>
#include <future>
#include <iostream>

#include "lib/backend.hpp"
#include "lib/json_input.hpp"
#include "media/raw.hpp"
#include "platform/huge_pages.hpp"
#include "platform/secret_service.hpp"

using namespace quorvel;

namespace {

class HeadlessApp final : public AppHandle {
 public:
  void exit(int code) override { exit_code = code; }
  void emit(std::string_view event, const Json& payload) override {
    std::cerr << "evento " << event << ": " << payload.dump() << "\n";
  }
  Status open_url(const std::string& url) override {
    std::cerr << "abrir: " << url << "\n";
    return {};
  }
  int exit_code = -1;
};

int usage() {
  std::cerr << "uso: quorvel-invoke NOMBRE [JSON | @ARCHIVO] [--body ARCHIVO] [--header x-nombre=valor]...\n";
  return 2;
}

// The whole content of `path`, read in blocks; nothing when it can't be read.
std::optional<Bytes> read_whole_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  Bytes bytes;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    long size = std::ftell(file);
    if (size > 0) bytes.reserve(static_cast<size_t>(size));
    std::rewind(file);
  }
  std::uint8_t block[1 << 16];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = media::run_raw_developer(argc, argv)) return *status;
  platform::start_with_huge_pages(argv);
  if (argc < 2) return usage();
  std::string name = argv[1];
  std::optional<std::string> json_text;
  std::optional<std::string> body_file;
  std::map<std::string, std::string> headers;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--body" && i + 1 < argc) {
      body_file = argv[++i];
    } else if (arg == "--header" && i + 1 < argc) {
      std::string h = argv[++i];
      auto eq = h.find('=');
      if (eq == std::string::npos) return usage();
      std::string key = h.substr(0, eq);
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[key] = h.substr(eq + 1);
    } else if (!json_text) {
      json_text = arg;
    } else {
      return usage();
    }
  }

  Call call;
  if (body_file) {
    auto body = read_whole_file(*body_file);
    if (!body) {
      std::cerr << "No se pudo leer " << *body_file << "\n";
      return 2;
    }
    call = Call::bytes(name, std::move(*body), headers);
  } else {
    Json args = Json::object();
    if (json_text && json_text->rfind('@', 0) == 0) {
      auto text = read_whole_file(json_text->substr(1));
      if (!text) {
        std::cerr << "No se pudo leer " << json_text->substr(1) << "\n";
        return 2;
      }
      auto parsed =
          parse_call_arguments(name, std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
      if (!parsed) {
        std::cerr << parsed.error() << "\n";
        return 2;
      }
      args = std::move(parsed).value();
    } else if (json_text) {
      auto parsed = parse_call_arguments(name, *json_text);
      if (!parsed) {
        std::cerr << parsed.error() << "\n";
        return 2;
      }
      args = std::move(parsed).value();
    }
    json_text.reset();
    call = Call::json(name, std::move(args));
  }

  HeadlessApp app;
  CloseProtocol close({.emit_close_requested = [] {},
                       .exit = [&app](int code) { app.exit(code); },
                       .start_thread = [](std::function<void()>) {},
                       .sleep = [](std::chrono::milliseconds) {}});
  Backend backend(app, platform::make_system_secret_store(), close);
  std::promise<Outcome> done;
  auto answer = done.get_future();
  if (!backend.dispatcher().dispatch_command(std::move(call), [&done](Outcome o) { done.set_value(std::move(o)); })) {
    std::cerr << command_not_found_text(name) << "\n";
    return 1;
  }
  Outcome outcome = answer.get();
  if (!outcome) {
    std::cerr << outcome.error() << "\n";
    return 1;
  }
  if (auto* json = std::get_if<Json>(&*outcome)) {
    std::cout << json->dump() << "\n";
  } else if (auto* ordered = std::get_if<OrderedJson>(&*outcome)) {
    std::cout << ordered->dump() << "\n";
  } else if (auto* text = std::get_if<JsonText>(&*outcome)) {
    std::cout << text->text << "\n";
  } else {
    const Bytes& bytes = std::get<Bytes>(*outcome);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
  return 0;
}
