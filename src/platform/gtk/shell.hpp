// The desktop shell on GTK 3 + WebKitGTK: one window hosting the embedded
// interface, the command channel over the app's own URI scheme, the shell's
// services, the menu accelerators and the close protocol.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/command.hpp"
#include "lib/updater.hpp"

namespace quorvel::platform {

inline constexpr const char* SCHEME = "quorvel";
inline constexpr const char* APP_ORIGIN = "quorvel://localhost";

// Starts the program; returns the process's exit code.
int run(int argc, char** argv);

// Opens `uri` with the system's handler; a failure is the system's own text.
Status launch_uri(const std::string& uri);

// Shows the native chooser of a file field of the page and answers `request`.
void run_page_file_chooser(GtkWindow* window, WebKitFileChooserRequest* request);

// The shell's own services, routed by name ("plugin:dialog|open", ...).
// Answers through `reply` on the main thread; returns false for an unknown name.
bool handle_shell_service(GtkWindow* window, Updater& updater, const std::string& name, const Json& args,
                          Reply reply);

}  // namespace quorvel::platform
