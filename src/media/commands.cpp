#include "media/commands.hpp"

#include <exception>

#include "lib/args.hpp"
#include "media/figure_png.hpp"
#include "media/image_import.hpp"
#include "media/local_files.hpp"
#include "media/raw.hpp"
#include "media/request.hpp"
#include "storage/files.hpp"
#include "storage/store.hpp"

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
  // A figure the page composed: its RGBA pixels in the body, its size in
  // "x-width" and "x-height". With "x-path" (the file the user chose) the PNG
  // is written there and the answer is null; without it the PNG is answered.
  handlers["encode_figure"] = [&runtime = services.runtime](Call call, Reply reply) {
    auto width = storage::header(call, "x-width");
    if (!width) return reply(width.failure());
    auto height = storage::header(call, "x-height");
    if (!height) return reply(height.failure());
    auto size = figure_size(*width, *height);
    if (!size) return reply(size.failure());
    auto bytes = body(call);
    if (!bytes) return reply(bytes.failure());
    std::optional<std::string> path;
    if (call.headers.count("x-path") != 0) {
      auto chosen = storage::header(call, "x-path");
      if (!chosen) return reply(chosen.failure());
      path = std::move(chosen).value();
    }
    runtime.spawn_blocking([call = std::move(call), size = *size, path = std::move(path), reply = std::move(reply)]() {
      try {
        auto png = encode_figure(size, call.body);
        if (!png) return reply(png.failure());
        if (!path) return reply(Answer{std::move(png).value()});
        Status written = storage::write_user_file(*path, *png);
        if (!written) return reply(written.failure());
        reply(Answer{Json(nullptr)});
      } catch (const std::exception& e) {
        reply(fail(std::string("La figura terminó de forma inesperada: ") + e.what()));
      }
    });
  };
  // Import of one picture into a project: decoded, stored as PNG and
  // described, on the blocking pool. The file comes from "x-path" (a file
  // the user picked) or else from the body (a dropped file without a path).
  handlers["import_image"] = [&runtime = services.runtime](Call call, Reply reply) {
    auto root = storage::header(call, "x-root");
    if (!root) return reply(root.failure());
    auto project = storage::header(call, "x-project");
    if (!project) return reply(project.failure());
    auto image = storage::header(call, "x-image");
    if (!image) return reply(image.failure());
    auto bytes = body(call);
    if (!bytes) return reply(bytes.failure());
    std::optional<std::string> path = header(call, "x-path");
    std::optional<std::string> name = header(call, "x-name");
    if (!path && !name) return reply(storage::header(call, "x-name").failure());
    runtime.spawn_blocking([call = std::move(call), root = *root, project = *project, image = *image,
                            path = std::move(path), name = std::move(name), reply = std::move(reply)]() {
      try {
        if (path) {
          auto file = read_local_file(*path);
          if (!file) return reply(file.failure());
          const std::string file_name = name.value_or(storage::file_name_text(*path));
          auto answer = import_image(root, project, image, file_name, *file);
          if (!answer) return reply(answer.failure());
          return reply(Answer{std::move(answer).value()});
        }
        auto answer = import_image(root, project, image, *name, call.body);
        if (!answer) return reply(answer.failure());
        reply(Answer{std::move(answer).value()});
      } catch (const std::exception& e) {
        reply(fail(std::string("La importación de la imagen terminó de forma inesperada: ") + e.what()));
      }
    });
  };
}

}  // namespace quorvel::media
