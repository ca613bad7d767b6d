#include "storage/commands.hpp"

#include "lib/args.hpp"
#include "storage/archive.hpp"
#include "storage/files.hpp"
#include "storage/projects.hpp"
#include "storage/projects_dir.hpp"

namespace quorvel::storage {

namespace {

Outcome json_answer(Result<Json> result) {
  if (!result) return result.failure();
  return Answer{std::move(result).value()};
}

Outcome text_answer(Result<JsonText> result) {
  if (!result) return result.failure();
  return Answer{std::move(result).value()};
}

Outcome null_answer(const Status& status) {
  if (!status) return status.failure();
  return Answer{Json(nullptr)};
}

Outcome bytes_answer(Result<Bytes> result) {
  if (!result) return result.failure();
  return Answer{std::move(result).value()};
}

}  // namespace

void bind_commands(Handlers& handlers, Services& /*services*/) {
  handlers["default_projects_dir"] = sync_handler([](const Call&) -> Outcome {
    auto dir = default_projects_dir();
    if (!dir) return dir.failure();
    return Answer{Json(*dir)};
  });
  handlers["list_projects"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    return text_answer(list_projects_text(root));
  });
  handlers["read_project"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    TRY_ASSIGN(std::string id, args.text("id"));
    return text_answer(read_project_text(root, id));
  });
  // The document is moved out of the call, never copied: it can be large.
  handlers["write_project"] = [](Call call, Reply reply) {
    reply([&call]() -> Outcome {
      Args args(call);
      TRY_ASSIGN(std::string root, args.text("root"));
      TRY_ASSIGN(std::string id, args.text("id"));
      TRY_ASSIGN(Json data, take_argument(call, "data"));
      call.args.reset();
      return null_answer(write_project(root, id, data));
    }());
  };
  handlers["write_context"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    TRY_ASSIGN(std::string id, args.text("id"));
    TRY_ASSIGN(std::string text, args.text("text"));
    auto path = write_context(root, id, text);
    if (!path) return path.failure();
    return Answer{Json(*path)};
  });
  handlers["delete_project"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    TRY_ASSIGN(std::string id, args.text("id"));
    return null_answer(delete_project(root, id));
  });

  handlers["write_image"] = sync_handler([](const Call& call) -> Outcome { return null_answer(write_image(call)); });
  handlers["read_image"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    TRY_ASSIGN(std::string project, args.text("project"));
    TRY_ASSIGN(std::string image, args.text("image"));
    return bytes_answer(read_image(root, project, image));
  });
  handlers["delete_image"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    TRY_ASSIGN(std::string project, args.text("project"));
    TRY_ASSIGN(std::string image, args.text("image"));
    return null_answer(delete_image(root, project, image));
  });
  handlers["copy_image"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    TRY_ASSIGN(std::string from_project, args.text("fromProject"));
    TRY_ASSIGN(std::string from_image, args.text("fromImage"));
    TRY_ASSIGN(std::string to_project, args.text("toProject"));
    TRY_ASSIGN(std::string to_image, args.text("toImage"));
    return null_answer(copy_image(root, from_project, from_image, to_project, to_image));
  });

  handlers["write_doc"] = sync_handler([](const Call& call) -> Outcome { return null_answer(write_doc(call)); });
  handlers["read_doc"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    TRY_ASSIGN(std::string project, args.text("project"));
    TRY_ASSIGN(std::string doc, args.text("doc"));
    return bytes_answer(read_doc(root, project, doc));
  });
  handlers["delete_doc"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    TRY_ASSIGN(std::string project, args.text("project"));
    TRY_ASSIGN(std::string doc, args.text("doc"));
    return null_answer(delete_doc(root, project, doc));
  });

  handlers["write_file"] = sync_handler([](const Call& call) -> Outcome { return null_answer(write_file(call)); });

  handlers["export_project"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    TRY_ASSIGN(std::string id, args.text("id"));
    TRY_ASSIGN(std::string dest, args.text("dest"));
    return null_answer(export_project(root, id, dest));
  });
  handlers["import_project"] = sync_handler([](const Call& call) -> Outcome {
    Args args(call);
    TRY_ASSIGN(std::string root, args.text("root"));
    TRY_ASSIGN(std::string src, args.text("src"));
    TRY_ASSIGN(std::string new_id, args.text("newId"));
    return json_answer(import_project(root, src, new_id));
  });
}

}  // namespace quorvel::storage
