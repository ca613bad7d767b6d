// The project commands: list, read, write, the context document and delete.
// Every project is one folder inside the projects folder `root`, named by
// the project's id.
#pragma once

#include <string>

#include "lib/command.hpp"
#include "storage/store.hpp"

namespace quorvel::storage {

// One element per project folder of `root`: the document with `id` set to
// the folder name, or {"_broken": message, "id": name} for a folder that
// can't be read. A missing `root` is created and answers an empty list.
Result<Json> list_projects(const std::string& root);

// The document of project `id`, with `id` set to the folder name.
Result<Json> read_project(const std::string& root, const std::string& id);

// list_projects and read_project as the compact JSON text the bridge sends,
// byte for byte the dump of their values, read through the fast reader
// wherever a document allows it: what the commands answer.
Result<JsonText> list_projects_text(const std::string& root);
Result<JsonText> read_project_text(const std::string& root, const std::string& id);

// Saves `data` (a JSON object) as project.json of project `id`, refreshing
// the backup first (judged at `now`).
Status write_project(const std::string& root, const std::string& id, const Json& data, fs::file_time_type now);
Status write_project(const std::string& root, const std::string& id, const Json& data);

// Writes `text` as CONTEXTO.md of project `id`; answers the file's path.
Result<std::string> write_context(const std::string& root, const std::string& id, const std::string& text);

// Removes the folder of project `id` with everything inside; an absent
// folder is success.
Status delete_project(const std::string& root, const std::string& id);

}  // namespace quorvel::storage
