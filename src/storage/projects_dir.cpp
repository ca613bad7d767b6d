#include "storage/projects_dir.hpp"

#include <filesystem>
#include <system_error>

#include "legacy/default_folder.hpp"
#include "lib/app_identity.hpp"
#include "platform/user_dirs.hpp"

namespace quorvel::storage {

namespace fs = std::filesystem;

Result<std::string> default_projects_dir() {
  if (auto documents = platform::documents_dir()) {
    fs::path folder = legacy::default_projects_folder(*documents);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) return folder.string();
  }
  auto data = platform::data_home();
  if (!data) return fail("No se pudo resolver la carpeta de datos de la aplicación");
  fs::path folder = *data / std::string(APP_IDENTIFIER) / "Proyectos";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return fail("No se pudo crear la carpeta de proyectos: " + ec.message() + " (os error " +
                std::to_string(ec.value()) + ")");
  return folder.string();
}

}  // namespace quorvel::storage
