// The window's background from its first frame: the colour of the page's
// theme, so that a dark theme never starts light (nor a light one dark)
// while the web view has nothing of the page to show yet. The page tells the
// shell its theme setting whenever it changes; the shell keeps it in a small
// file of its own and reads it at the next start, before the window is made.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorvel::platform {

enum class WindowTheme { dark, light };

// Where the setting is kept: the program's folder (`identifier`) of the user's
// configuration; none without a home.
std::optional<std::filesystem::path> theme_dir(std::string_view identifier);

// The page's theme setting as the shell keeps it in `dir`: "dark", "light" or
// "system"; none when nothing (readable) is kept.
std::optional<std::string> read_theme_setting(const std::filesystem::path& dir);
// Keeps `setting` (one of the three; anything else is refused) for the next
// start; a setting already kept is not written again. False when it could
// not be written.
bool write_theme_setting(const std::filesystem::path& dir, const std::string& setting);

// Whether the desktop asks for a dark appearance, read from GTK's settings as
// the web view reads it for the page's "prefers-color-scheme".
bool desktop_prefers_dark();

// The theme a setting shows: dark without one (the page's own default),
// the desktop's appearance for "system".
WindowTheme theme_for_setting(const std::optional<std::string>& setting, bool prefers_dark);

// Paints the window and the web view, until the page draws, in the
// background colour of `theme` (the page's "--bg").
void apply_window_theme(GtkWidget* window, WebKitWebView* view, WindowTheme theme);

}  // namespace quorvel::platform
