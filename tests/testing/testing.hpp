// Helpers shared by the backend tests: temporary folders, environment
// overrides, an in-memory credential store, an application handle that
// ignores what it is told and a blocking command call.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "legacy/secret_store.hpp"
#include "lib/command.hpp"
#include "lib/services.hpp"

namespace quorvel::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with std::nullopt, unsets) an environment variable for the life
// of the object.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A credential store kept in memory; `fail_with` makes every call fail.
class MemorySecretStore final : public legacy::SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override;
  Status set(const std::string& service, const std::string& account, const std::string& secret) override;
  Status remove(const std::string& service, const std::string& account) override;

  std::map<std::pair<std::string, std::string>, std::string> items;
  std::optional<std::string> fail_with;
};

// The application as command bodies see it, with nothing behind it: exit
// requests, events and links to open are dropped.
class NullApp final : public AppHandle {
 public:
  void exit(int) override {}
  void emit(std::string_view, const Json&) override {}
  Status open_url(const std::string&) override { return {}; }
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Every regular file under `folder`, at any depth (none when it is missing).
std::set<std::filesystem::path> files_in(const std::filesystem::path& folder);

// A JSON answer as a value, whether it came as a value or as JSON text.
Json answer_json(const Answer& answer);

}  // namespace quorvel::testing
