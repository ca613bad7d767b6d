// The shell's updater service: checks a signed release manifest, downloads
// the package, verifies its signature and installs it, reporting progress.
#pragma once

#include <string>

#include "lib/app_config.hpp"
#include "lib/services.hpp"

namespace quorvel {

class Updater {
 public:
  Updater(Runtime& runtime, AppHandle& app, UpdaterConfig config);
  // Handles "plugin:updater|<operation>"; answers through `reply`.
  void handle(const std::string& operation, const Json& args, Reply reply);

 private:
  Runtime& runtime_;
  AppHandle& app_;
  UpdaterConfig config_;
};

}  // namespace quorvel
