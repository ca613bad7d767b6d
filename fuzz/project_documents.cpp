// Stored project documents: any project.json (and, after a NUL byte in the
// input, any project.json.bak) is listed as a project or as a damaged
// folder, reads as an object with its folder's id or as a refusal, and what
// reads is saved and read back as the same document, less the reader's
// marks.
#include <cstring>

#include "fuzz_support.hpp"
#include "storage/projects.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::fs::path root = fuzz::scratch() / "projects";
  std::error_code ec;
  fuzz::fs::remove_all(root, ec);
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t current = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
  fuzz::write_bytes(root / "p_1" / "project.json", data, current);
  if (nul != nullptr) fuzz::write_bytes(root / "p_1" / "project.json.bak", nul + 1, size - current - 1);

  auto list = storage::list_projects(root.string());
  fuzz::require(list.ok() && list->is_array() && list->size() == 1, "the folder is not listed once");
  const Json& entry = (*list)[0];
  fuzz::require(entry.is_object() && entry.value("id", Json()) == "p_1", "the listed entry lacks its folder's id");
  (void)fuzz::sent_answer(*list);

  auto project = storage::read_project(root.string(), "p_1");
  fuzz::require(project.ok() == !entry.contains("_broken"), "the list and the reader disagree");
  if (!project) {
    fuzz::require_refusal_text(project.error());
    return 0;
  }
  fuzz::require(project->is_object() && (*project)["id"] == "p_1", "a project without its folder's id");
  (void)fuzz::sent_answer(*project);

  auto saved = storage::write_project(root.string(), "p_2", *project);
  if (!saved) {
    fuzz::require_refusal_text(saved.error());
    return 0;
  }
  auto again = storage::read_project(root.string(), "p_2");
  fuzz::require(again.ok(), "a saved project can't be read back");
  // The reader's own marks are its answer's, never the stored document's.
  Json expected = *project;
  expected.erase("_recovered");
  expected["id"] = "p_2";
  fuzz::require(*again == expected, "a saved project reads back different");
  return 0;
}
