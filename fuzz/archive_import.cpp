// Project archives: any file ends in a new project folder that holds only
// plain images and documents within the size limits, or in a refusal that
// leaves nothing behind; nothing is ever written outside the new folder and
// no link is made or followed.
#include "fuzz_support.hpp"
#include "storage/archive.hpp"

using namespace quorvel;
namespace fs = fuzz::fs;

namespace {

storage::ImportLimits small_limits() {
  storage::ImportLimits limits;
  limits.entries = 64;
  limits.file_bytes = 64 << 10;
  limits.project_json_bytes = 64 << 10;
  limits.total_bytes = 256 << 10;
  return limits;
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path area = fuzz::scratch() / "archive";
  const fs::path root = area / "projects";
  const fs::path project = root / "p_new";
  const fs::path source = area / "entrada.kelpa";
  std::error_code ec;
  fs::remove_all(area, ec);
  fuzz::write_bytes(source, data, size);
  fs::create_directories(root);

  storage::ImportLimits limits = small_limits();
  limits.on_flushed = [&](const fs::path& flushed) {
    fuzz::require(flushed == root || inside(flushed, root), "a flush outside the projects folder");
  };
  auto document = storage::import_project(root.string(), source.string(), "p_new", limits);

  // Only the source file and the new project may be there afterwards.
  std::uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(area); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    fuzz::require(!it->is_symlink(), "the import made a link");
    if (path == source || path == root) continue;
    fuzz::require(document.ok() && (path == project || inside(path, project)), "the import wrote outside its folder");
    if (it->is_directory()) continue;
    fuzz::require(it->is_regular_file(), "the import made something other than a file");
    auto rel = path.lexically_relative(project);
    const bool image = *rel.begin() == "images" && path.extension() == ".png";
    const bool doc = *rel.begin() == "docs" && path.extension() == ".pdf";
    fuzz::require((image || doc) && std::distance(rel.begin(), rel.end()) == 2, "an unexpected file was extracted");
    fuzz::require(it->file_size() <= limits.file_bytes, "a file past the size limit");
    total += it->file_size();
  }
  fuzz::require(total <= limits.total_bytes, "the project past the total size limit");
  if (!document) {
    fuzz::require_refusal_text(document.error());
    return 0;
  }
  fuzz::require(document->is_object(), "a project document that is no object");
  fuzz::require(fs::is_directory(project / "images"), "an imported project without its images folder");
  (void)fuzz::sent_answer(*document);
  return 0;
}
