#include "media/commands.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "lib/args.hpp"
#include "media/figure_png.hpp"
#include "media/image_import.hpp"
#include "media/local_files.hpp"
#include "media/raw.hpp"
#include "media/request_image_refs.hpp"
#include "media/request_images.hpp"
#include "media/request.hpp"
#include "media/thumbnail.hpp"
#include "media/thumbnail_cache.hpp"
#include "storage/files.hpp"
#include "storage/store.hpp"

namespace quorvel::media {

namespace {

namespace fs = std::filesystem;

// A small picture of a stored image (`read_thumbnail`): "side" asks for a
// display version instead of a thumbnail.
Outcome read_thumbnail(const Call& call, ThumbnailCache* thumbnails) {
  Args args(call);
  TRY_ASSIGN(std::string root, args.text("root"));
  TRY_ASSIGN(std::string project, args.text("project"));
  TRY_ASSIGN(std::string image, args.text("image"));
  std::uint32_t side = 0;
  if (call.args && call.args->is_object() && call.args->contains("side")) {
    TRY_ASSIGN(double asked, args.number("side"));
    if (!(asked >= DISPLAY_MIN_SIDE && asked <= DISPLAY_MAX_SIDE)) return fail("Tamaño de imagen inválido");
    side = static_cast<std::uint32_t>(asked);
  }
  // Made at import while the pixels were at hand, or kept on disk since it
  // was made: nothing to decode.
  auto path = storage::image_path(root, project, image);
  std::optional<StoredFileStamp> stamp;
  if (path) {
    if (auto made = recall_small_version(*path, side)) return Answer{std::move(*made)};
    if (side == 0 && thumbnails) {
      stamp = stamp_stored_file(*path);
      if (stamp) {
        if (auto kept = thumbnails->find(*stamp)) return Answer{std::move(*kept)};
      }
    }
  }
  TRY_ASSIGN(Bytes stored, storage::read_image(root, project, image));
  TRY_ASSIGN(Bytes png, side > 0 && path ? display_version_png(*path, stored, side) : thumbnail_png(stored, side));
  // Kept for the file as it was before it was read, unless it changed meanwhile.
  if (stamp && stamp_stored_file(*path) == stamp) thumbnails->keep(*stamp, png);
  return Answer{std::move(png)};
}

// The stored pictures that a deletion command is about to remove: the image
// of `delete_image`, or every picture of the project of `delete_project`.
std::vector<StoredFileId> pictures_removed_by(const Call& call) {
  std::vector<StoredFileId> ids;
  if (!call.args || !call.args->is_object()) return ids;
  Args args(call);
  auto root = args.text("root");
  if (!root) return ids;
  if (call.name == "delete_image") {
    auto project = args.text("project");
    auto image = args.text("image");
    if (!project || !image) return ids;
    auto path = storage::image_path(*root, *project, *image);
    if (!path) return ids;
    if (auto id = stored_file_id(*path)) ids.push_back(*id);
    return ids;
  }
  auto project = args.text("id");
  if (!project || !storage::valid_id(*project)) return ids;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(*root) / *project / "images", ec), end; !ec && it != end; it.increment(ec)) {
    if (auto id = stored_file_id(it->path())) ids.push_back(*id);
  }
  return ids;
}

// Deleting an image or a project takes their thumbnails with them: the
// deletion commands (bound by the store) learn which files they remove
// before they remove them, and the cache forgets those files once they ran.
void forget_thumbnails_on_deletion(Handlers& handlers, const std::shared_ptr<ThumbnailCache>& thumbnails) {
  for (const char* name : {"delete_image", "delete_project"}) {
    auto found = handlers.find(name);
    if (found == handlers.end()) continue;
    handlers[name] = [remove = std::move(found->second), thumbnails](Call call, Reply reply) {
      auto removed = pictures_removed_by(call);
      remove(std::move(call), [reply = std::move(reply), removed = std::move(removed), thumbnails](Outcome outcome) {
        // Also after a failure: what is left is only made again.
        for (const auto& id : removed) thumbnails->forget(id);
        reply(std::move(outcome));
      });
    };
  }
}

// Reading a picked file and developing a camera RAW file.
void bind_file_commands(Handlers& handlers, Runtime& runtime) {
  handlers["read_local_file"] = sync_handler([](const Call& call) -> Outcome {
    TRY_ASSIGN(std::string path, Args(call).text("path"));
    auto bytes = read_local_file(path);
    if (!bytes) return bytes.failure();
    return Answer{std::move(bytes).value()};
  });
  // Development is CPU-heavy: it runs on the blocking pool and answers from
  // there, so the worker that received the call is free at once.
  handlers["decode_raw"] = [&runtime](Call call, Reply reply) {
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

// Exported figures: their PNGs staged as the page sends them, then saved
// or dropped.
void bind_figure_commands(Handlers& handlers, Runtime& runtime) {
  // A piece of a figure's PNG, which the page encoded: the body is the
  // bytes from byte "x-offset" of figure "x-figure", whose PNG has
  // "x-total" bytes. Kept until the figure is saved or dropped.
  auto staging = std::make_shared<FigureStaging>();
  handlers["stage_figure"] = [staging](Call call, Reply reply) {
    auto bytes = body(call);
    if (!bytes) return reply(bytes.failure());
    auto id = storage::header(call, "x-figure");
    if (!id) return reply(id.failure());
    if (!valid_figure_id(*id)) return reply(fail("Figura desconocida: " + *id));
    auto total_text = storage::header(call, "x-total");
    if (!total_text) return reply(total_text.failure());
    auto total = figure_total(*total_text);
    if (!total) return reply(total.failure());
    auto offset_text = storage::header(call, "x-offset");
    if (!offset_text) return reply(offset_text.failure());
    auto offset = figure_offset(*offset_text, *total);
    if (!offset) return reply(offset.failure());
    auto added = staging->add_piece(*id, *offset, *total, call.body);
    if (!added) return reply(added.failure());
    reply(Answer{Json(nullptr)});
  };
  // The figures sent, written to the file the user chose: "path",
  // "figures" ([{id, name}]), and "zip" (false: the single figure's PNG).
  handlers["save_figures"] = [&runtime, staging](Call call, Reply reply) {
    Args args(call);
    auto path = args.text("path");
    if (!path) return reply(path.failure());
    auto zip = args.boolean("zip");
    if (!zip) return reply(zip.failure());
    auto list = args.value("figures");
    if (!list) return reply(list.failure());
    std::vector<SavedFigure> figures;
    if (!list->is_array()) return reply(fail("Figuras inválidas"));
    for (const auto& item : *list) {
      if (!item.is_object() || !item.contains("id") || !item["id"].is_string() || !item.contains("name") ||
          !item["name"].is_string())
        return reply(fail("Figuras inválidas"));
      figures.push_back({item["id"].get<std::string>(), item["name"].get<std::string>()});
    }
    runtime.spawn_blocking([staging, path = std::move(path).value(), figures = std::move(figures), zip = *zip,
                            reply = std::move(reply)]() {
      try {
        Status saved = save_figures(*staging, path, figures, zip);
        if (!saved) return reply(saved.failure());
        reply(Answer{Json(nullptr)});
      } catch (const std::exception& e) {
        for (const auto& figure : figures) staging->discard(figure.id);
        reply(fail(std::string("La figura terminó de forma inesperada: ") + e.what()));
      }
    });
  };
  // Figures of an export that was called off or failed: dropped unsaved.
  handlers["discard_figures"] = sync_handler([staging](const Call& call) -> Outcome {
    TRY_ASSIGN(Json ids, Args(call).value("ids"));
    if (!ids.is_array()) return fail("Figuras inválidas");
    for (const auto& id : ids)
      if (id.is_string()) staging->discard(id.get<std::string>());
    return Answer{Json(nullptr)};
  });
}

// Thumbnails and display versions of stored images; answers the cache the
// import also keeps its thumbnails in (none without a cache folder).
std::shared_ptr<ThumbnailCache> bind_thumbnail_commands(Handlers& handlers, Runtime& runtime) {
  // Thumbnails once made are kept on disk: a list of large pictures shows
  // at once when it is opened again, in this session or the next.
  std::shared_ptr<ThumbnailCache> thumbnails;
  if (auto folder = thumbnail_cache_folder()) thumbnails = std::make_shared<ThumbnailCache>(*folder);
  if (thumbnails) forget_thumbnails_on_deletion(handlers, thumbnails);
  // A small picture of a stored image, for lists of thumbnails, or with
  // "side" a display version at most that long (what a canvas shows before
  // the whole picture). A display version is made from the stored PNG on
  // every call but the first after an import (the page keeps what it has
  // shown).
  handlers["read_thumbnail"] = [&runtime, thumbnails](Call call, Reply reply) {
    // Decoding a large stored picture is CPU work: the blocking pools do
    // it. Nobody waits for one thumbnail of a list, which comes a little
    // later when the page wants the processor; a canvas waits for its
    // display version.
    const bool display = call.args && call.args->is_object() && call.args->contains("side");
    runtime.spawn_blocking([call = std::move(call), reply = std::move(reply),
                            thumbnails] { reply(read_thumbnail(call, thumbnails.get())); },
                           display ? Priority::normal : Priority::background);
  };
  return thumbnails;
}

// Images for the AI; answers the filler of the provider requests that name
// them.
BodyFiller bind_request_image_commands(Handlers& handlers, Runtime& runtime) {
  // One image for the AI made from a stored picture: "spec" (the whole
  // picture, a tile or a mark's crop, sized as the page sizes them) and
  // "display" (the display adjustment's tables, or null), answered as the
  // Base64 text of its JPEG. Made a few at a time, each picture decoded
  // once for all its images: below the page's priority when asked for ahead
  // of its request, at the program's own when a request being sent waits.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  auto images = RequestImages::create(
      [&runtime](std::function<void()> task, Priority priority) {
        runtime.spawn_blocking(std::move(task), priority);
      },
      std::clamp(cores / 2, 2u, 4u), 3);
  // With "hold" true the answer is a reference to the image, which is kept
  // made: a provider request that names it gets it filled in as it leaves.
  // With "ahead" true nobody waits for it yet (the next picture of a run):
  // it is made in the background; else the page waits for it.
  handlers["request_image"] = [images](Call call, Reply reply) {
    auto job = read_request_image_job(call);
    if (!job) return reply(job.failure());
    auto flag = [&call](const char* key) {
      return call.args->contains(key) ? Args(call).boolean(key) : Result<bool>(false);
    };
    auto hold = flag("hold");
    if (!hold) return reply(hold.failure());
    auto ahead = flag("ahead");
    if (!ahead) return reply(ahead.failure());
    const Owed owed = *ahead ? Owed::no : Owed::yes;
    if (*hold) {
      std::string ref = request_image_ref(*call.args);
      return images->add_kept(
          ref, std::move(job).value(),
          [reply = std::move(reply), ref](Result<std::string> base64) {
            if (!base64) return reply(base64.failure());
            reply(Answer{Json(ref)});
          },
          owed);
    }
    images->add(
        std::move(job).value(),
        [reply = std::move(reply)](Result<std::string> base64) {
          if (!base64) return reply(base64.failure());
          // A JSON string: Base64 needs no escaping.
          reply(Answer{JsonText{'"' + std::move(base64).value() + '"'}});
        },
        owed);
  };
  // A run has ended: the images still queued are not made, and the decoded
  // pictures go.
  handlers["drop_request_images"] = [images](Call, Reply reply) {
    images->drop();
    reply(Answer{Json(nullptr)});
  };
  return [images](Json body, std::function<void(Result<Json>)> done) {
    fill_request_images(*images, std::move(body), std::move(done));
  };
}

// Importing a picture into a project; its thumbnail goes into `thumbnails`.
void bind_import_command(Handlers& handlers, Runtime& runtime, std::shared_ptr<ThumbnailCache> thumbnails) {
  // Import of one picture into a project: decoded, stored as PNG and
  // described, on the blocking pool. The file comes from "x-path" (a file
  // the user picked) or else from the body (a dropped file without a path).
  handlers["import_image"] = [&runtime, thumbnails](Call call, Reply reply) {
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
                            path = std::move(path), name = std::move(name), reply = std::move(reply), thumbnails]() {
      try {
        auto answer = path ? import_image_file(root, project, image, name.value_or(storage::file_name_text(*path)), *path)
                           : import_image(root, project, image, *name, call.body);
        if (!answer) return reply(answer.failure());
        // The thumbnail the import made goes on disk, for the sessions after.
        if (auto stored = storage::image_path(root, project, image); stored && thumbnails) {
          auto stamp = stamp_stored_file(*stored);
          auto thumbnail = recall_small_version(*stored, 0);
          if (stamp && thumbnail && stamp_stored_file(*stored) == stamp) thumbnails->keep(*stamp, *thumbnail);
        }
        reply(Answer{std::move(answer).value()});
      } catch (const std::exception& e) {
        reply(fail(std::string("La importación de la imagen terminó de forma inesperada: ") + e.what()));
      }
    });
  };
}

}  // namespace

BodyFiller bind_commands(Handlers& handlers, Services& services) {
  bind_file_commands(handlers, services.runtime);
  bind_figure_commands(handlers, services.runtime);
  auto thumbnails = bind_thumbnail_commands(handlers, services.runtime);
  bind_import_command(handlers, services.runtime, thumbnails);
  return bind_request_image_commands(handlers, services.runtime);
}

}  // namespace quorvel::media
