#include "testing/testing.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvel::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

EnvGuard::~EnvGuard() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

Result<std::optional<std::string>> MemorySecretStore::get(const std::string& service, const std::string& account) {
  if (fail_with) return fail(*fail_with);
  auto it = items.find({service, account});
  if (it == items.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Status MemorySecretStore::set(const std::string& service, const std::string& account, const std::string& secret) {
  if (fail_with) return fail(*fail_with);
  items[{service, account}] = secret;
  return {};
}

Status MemorySecretStore::remove(const std::string& service, const std::string& account) {
  if (fail_with) return fail(*fail_with);
  items.erase({service, account});
  return {};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

Json answer_json(const Answer& answer) {
  if (const auto* text = std::get_if<JsonText>(&answer)) return Json::parse(text->text);
  return std::get<Json>(answer);
}

std::set<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::set<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.insert(it->path());
  return out;
}

}  // namespace quorvel::testing
