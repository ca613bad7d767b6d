// The shell's updater service: checks a JSON release manifest, downloads the
// new executable, verifies its minisign signature against the public key of
// the build and only then replaces the running executable, reporting
// progress as events to the page.
//
// Operations ("plugin:updater|<operation>"):
//   "check" answers null when there is no newer version, else
//     {"version": "0.4.0", "currentVersion": "0.3.0", "date": text or null, "body": release notes text}
//   "download_and_install" answers null once the new executable is in place,
//     after these events named "updater://download-progress":
//       {"event": "Started",  "data": {"contentLength": bytes or null}}
//       {"event": "Progress", "data": {"chunkLength": bytes since the last event}}
//       {"event": "Finished", "data": null}
// Failures are plain texts. With no endpoint or public key in the build
// nothing is contacted and every operation fails with the not-configured text.
//
// Manifest (at the configured endpoint, https only):
//   {"version": "0.4.0", "notes": "...", "pub_date": "2026-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../quorvel", "signature": "<the .minisig file, or its base64>"}}}
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/app_config.hpp"
#include "lib/app_identity.hpp"
#include "lib/http_client.hpp"
#include "lib/services.hpp"

namespace quorvel {

// Settings fixed in code; tests install into a file of their own and trust
// their own certificate authority.
struct UpdaterOptions {
  std::string current_version = std::string(APP_VERSION);
  std::filesystem::path target;  // the file replaced; empty: the running executable
  std::string platform = "linux-x86_64";
  http::ClientOptions client;
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(30)};
  std::chrono::seconds stall_timeout{60};       // a download that stops moving
  std::uint64_t max_package = 1ULL << 30;       // 1 GiB
};

inline constexpr const char* UPDATE_PROGRESS_EVENT = "updater://download-progress";

class Updater {
 public:
  Updater(Runtime& runtime, AppHandle& app, UpdaterConfig config, UpdaterOptions options = {});
  // Handles "plugin:updater|<operation>"; answers through `reply`.
  void handle(const std::string& operation, const Json& args, Reply reply);

 private:
  Result<Json> check();
  Status download_and_install();

  Runtime& runtime_;
  AppHandle& app_;
  UpdaterConfig config_;
  UpdaterOptions options_;
  std::atomic<bool> installing_{false};
};

namespace update {

struct Release {
  std::string version;
  std::optional<std::string> date;
  std::string notes;
  std::string url;
  std::string signature;  // the minisig file's text
};

// Reads the manifest's entry for `platform`.
Result<Release> parse_manifest(const std::string& text, const std::string& platform);

// Semantic-version order of `a` and `b` (-1, 0, 1); std::nullopt when either
// is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

struct PublicKey {
  unsigned char key_id[8];
  unsigned char key[32];
};

// A minisign public key: the key line, the .pub file, or the base64 of it.
Result<PublicKey> parse_public_key(const std::string& text);

// Verifies the minisign signature `minisig` (the file's text, or its base64)
// of the file at `path`: key id, Ed25519 over the file (or over its
// BLAKE2b-512 hash for prehashed signatures), and the global signature over
// the trusted comment.
Status verify_file(const PublicKey& key, const std::string& minisig, const std::filesystem::path& path);

}  // namespace update

}  // namespace quorvel
