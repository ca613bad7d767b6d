// The build-time application configuration: identity, window, security
// policy, permissions and updater settings. Nothing of it is read from disk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace quorvel {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Quorvel";
  int width = 1440;
  int height = 900;
  int min_width = 1280;
  int min_height = 720;
  bool centered = true;
  bool drag_drop_handled_by_shell = false;  // dropped files reach the page
};

struct UpdaterConfig {
  std::string endpoint;    // https://HOST/updates/latest.json, empty when the build sets no host
  std::string public_key;  // minisign public key, base64
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string content_security_policy;
  UpdaterConfig updater;
  std::vector<std::string> donation_links;
  std::optional<std::string> dev_url;  // development builds only
  // Addresses the opener may hand to the system.
  std::vector<std::string> opener_schemes{"mailto:", "tel:", "http:", "https:"};
};

// `csp` is the page's policy with the script hashes of the built interface.
Result<AppConfig> build_app_config(std::string csp);

// Runs `build` on a thread with an 8 MiB stack and waits for it.
Result<AppConfig> build_on_large_stack(std::string csp);

}  // namespace quorvel
