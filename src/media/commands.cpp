#include "media/commands.hpp"

#include <exception>

#include "lib/args.hpp"
#include "media/local_files.hpp"
#include "media/raw.hpp"
#include "media/request.hpp"

namespace quorvel::media {

void bind_commands(Handlers& handlers, Services& services) {
  handlers["read_local_file"] = sync_handler([](const Call& call) -> Outcome {
    TRY_ASSIGN(std::string path, Args(call).text("path"));
    auto bytes = read_local_file(path);
    if (!bytes) return bytes.failure();
    return Answer{std::move(bytes).value()};
  });
  // Development is CPU-heavy: it runs on the blocking pool and answers from
  // there, so the worker that received the call is free at once.
  handlers["decode_raw"] = [&runtime = services.runtime](Call call, Reply reply) {
    auto bytes = body(call);
    if (!bytes) {
      reply(bytes.failure());
      return;
    }
    std::string name = header(call, "x-name").value_or("imagen.raw");
    runtime.spawn_blocking([call = std::move(call), name = std::move(name), reply = std::move(reply)]() {
      try {
        auto png = decode_raw(call.body, name);
        if (!png) {
          reply(png.failure());
          return;
        }
        reply(Answer{std::move(png).value()});
      } catch (const std::exception& e) {
        reply(fail(std::string("El revelado del RAW terminó de forma inesperada: ") + e.what()));
      }
    });
  };
}

}  // namespace quorvel::media
