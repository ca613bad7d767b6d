#include "storage/projects.hpp"

#include <cerrno>
#include <functional>
#include <optional>

#include "lib/json_input.hpp"
#include "storage/compact_json.hpp"
#include "storage/leftovers.hpp"
#include "storage/pretty_json.hpp"

namespace quorvel::storage {

namespace {

bool is_absent(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// Whether `path` exists; an answer other than "exists" or "does not exist"
// (a loop of links, an unreadable folder) is a failure.
Result<bool> exists_checked(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec && !is_absent(ec) && ec != std::errc::not_a_directory) return fail(err(ec));
  return fs::exists(status);
}

Json broken_entry(const std::string& message, const std::string& name) {
  return Json{{"_broken", message}, {"id", name}};
}

bool any_target(std::string_view) { return true; }

// The leftovers of interrupted writes of one project: its own files and its
// stored images and documents.
void remove_project_leftovers(const fs::path& folder, fs::file_time_type now) {
  remove_stale_temporaries(folder, any_target, now);
  remove_stale_temporaries(folder / "images", any_target, now);
  remove_stale_temporaries(folder / "docs", any_target, now);
}

}  // namespace

namespace {

// Walks the projects folder `root` (created when missing) and hands every
// folder that holds a project file to `project`, and every folder that can't
// be examined to `broken` with the failure's text.
Status walk_project_folders(const std::string& root_text,
                            const std::function<void(const fs::path& folder, const std::string& name)>& project,
                            const std::function<void(const std::string& message, const std::string& name)>& broken) {
  fs::path root(root_text);
  std::error_code ec;
  (void)fs::status(root, ec);
  if (ec) {
    std::error_code made;
    fs::create_directories(root, made);
    if (made) return fail(err(made));
    return {};
  }
  remove_stale_staging(root, fs::file_time_type::clock::now());
  fs::directory_iterator it(root, ec);
  if (ec) return fail(err(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& folder = it->path();
    std::string name = file_name_text(folder);
    // An import still being extracted, or one that was interrupted.
    if (parse_temporary_name(name)) continue;
    // A folder that can't be examined is reported, and the others still listed.
    auto has_current = exists_checked(folder / "project.json");
    auto has_backup = exists_checked(folder / "project.json.bak");
    if (!has_current || !has_backup) {
      broken(!has_current ? has_current.error() : has_backup.error(), name);
      continue;
    }
    if (!*has_current && !*has_backup) continue;
    project(folder, name);
  }
  if (ec) return fail(err(ec));
  return {};
}

// One element of the list read the general way: the document with its id,
// a broken entry, or nothing for a sound project in a folder whose name is
// no id.
std::optional<Json> list_entry(const fs::path& folder, const std::string& name) {
  auto project = load_project_file(folder);
  if (!project) return broken_entry(project.error(), name);
  if (!valid_id(name)) return std::nullopt;
  (*project)["id"] = name;
  return std::move(project).value();
}

}  // namespace

Result<Json> list_projects(const std::string& root) {
  Json list = Json::array();
  TRY(walk_project_folders(
      root,
      [&list](const fs::path& folder, const std::string& name) {
        if (auto entry = list_entry(folder, name)) list.push_back(std::move(*entry));
      },
      [&list](const std::string& message, const std::string& name) { list.push_back(broken_entry(message, name)); }));
  return list;
}

Result<JsonText> list_projects_text(const std::string& root) {
  CompactProjectReader reader;
  std::string text = "[";
  auto separate = [&text] {
    if (text.size() > 1) text.push_back(',');
  };
  TRY(walk_project_folders(
      root,
      [&](const fs::path& folder, const std::string& name) {
        std::size_t before = text.size();
        separate();
        // The fast reader covers a sound project.json in a folder named by an id.
        if (valid_id(name) && reader.append(folder / "project.json", name, text)) return;
        text.resize(before);
        if (auto entry = list_entry(folder, name)) {
          separate();
          text += compact_dump(*entry);
        }
      },
      [&](const std::string& message, const std::string& name) {
        separate();
        text += compact_dump(broken_entry(message, name));
      }));
  text.push_back(']');
  return JsonText{std::move(text)};
}

Result<Json> read_project(const std::string& root, const std::string& id) {
  TRY(valid_id(id));
  auto project = load_project_file(fs::path(root) / id);
  if (!project) return fail("No se pudo abrir el proyecto: " + project.error());
  (*project)["id"] = id;
  return std::move(project).value();
}

Result<JsonText> read_project_text(const std::string& root, const std::string& id) {
  TRY(valid_id(id));
  std::string text;
  CompactProjectReader reader;
  if (reader.append(fs::path(root) / id / "project.json", id, text)) return JsonText{std::move(text)};
  TRY_ASSIGN(Json project, read_project(root, id));
  return JsonText{compact_dump(project)};
}

Status write_project(const std::string& root, const std::string& id, const Json& data, fs::file_time_type now) {
  TRY(valid_id(id));
  // Anything but an object would only be read back as a damaged project.
  if (!data.is_object()) return fail("El proyecto no es un objeto JSON; no se guardó");
  fs::path folder = fs::path(root) / id;
  TRY(inside_projects_folder(root, folder));
  refresh_backup(folder, now);
  Status written = write_atomic_streamed(folder / "project.json", [&data](const BlockWriter& write) {
    return write_pretty_json(data, [&write](std::string_view block) { return write(block.data(), block.size()); });
  });
  if (!written && written.error() == json_too_deep_text())
    return fail("El proyecto tiene más de " + std::to_string(MAX_JSON_DEPTH) + " niveles de anidamiento; no se guardó");
  if (written) remove_project_leftovers(folder, now);
  return written;
}

Status write_project(const std::string& root, const std::string& id, const Json& data) {
  return write_project(root, id, data, fs::file_time_type::clock::now());
}

Result<std::string> write_context(const std::string& root, const std::string& id, const std::string& text) {
  TRY(valid_id(id));
  fs::path path = fs::path(root) / id / "CONTEXTO.md";
  TRY(inside_projects_folder(root, path.parent_path()));
  TRY(write_atomic(path, text));
  return path.string();
}

Status delete_project(const std::string& root, const std::string& id) {
  TRY(valid_id(id));
  fs::path folder = fs::path(root) / id;
  std::error_code ec;
  (void)fs::symlink_status(folder, ec);
  if (is_absent(ec)) return {};
  if (ec) return fail(err(ec));
  fs::remove_all(folder, ec);
  if (ec && !is_absent(ec)) return fail(err(ec));
  return {};
}

}  // namespace quorvel::storage
