#include "platform/gtk/window_theme.hpp"

#include <cstring>

#include "platform/user_dirs.hpp"

namespace quorvel::platform {

namespace {

constexpr const char* FILE_NAME = "window-theme";

// The page's background in each theme (the style sheet's "--bg"); the window
// shows it until the page's first frame.
constexpr const char* DARK_BACKGROUND = "#161616";
constexpr const char* LIGHT_BACKGROUND = "#ffffff";

bool known_setting(std::string_view s) { return s == "dark" || s == "light" || s == "system"; }

}  // namespace

std::optional<std::filesystem::path> theme_dir(std::string_view identifier) {
  auto config = config_home();
  if (!config) return std::nullopt;
  return *config / identifier;
}

std::optional<std::string> read_theme_setting(const std::filesystem::path& dir) {
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((dir / FILE_NAME).c_str(), &contents, &size, nullptr)) return std::nullopt;
  std::string text(contents, size);
  g_free(contents);
  while (!text.empty() && g_ascii_isspace(text.back())) text.pop_back();
  if (!known_setting(text)) return std::nullopt;
  return text;
}

bool write_theme_setting(const std::filesystem::path& dir, const std::string& setting) {
  if (!known_setting(setting)) return false;
  if (read_theme_setting(dir) == setting) return true;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  // Written whole to a temporary file and renamed: a crash leaves the old one.
  return g_file_set_contents((dir / FILE_NAME).c_str(), setting.c_str(), static_cast<gssize>(setting.size()), nullptr);
}

bool desktop_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // A theme named for its dark variant ("Adwaita-dark", "Adwaita:dark") is dark too.
  bool dark_name = false;
  if (name != nullptr) {
    gchar* lower = g_ascii_strdown(name, -1);
    dark_name = g_str_has_suffix(lower, "-dark") || std::strstr(lower, ":dark") != nullptr;
    g_free(lower);
    g_free(name);
  }
  return prefer_dark || dark_name;
}

WindowTheme theme_for_setting(const std::optional<std::string>& setting, bool prefers_dark) {
  if (setting == "light") return WindowTheme::light;
  if (setting == "system") return prefers_dark ? WindowTheme::dark : WindowTheme::light;
  return WindowTheme::dark;
}

void apply_window_theme(GtkWidget* window, WebKitWebView* view, WindowTheme theme) {
  const char* color = theme == WindowTheme::dark ? DARK_BACKGROUND : LIGHT_BACKGROUND;
  GdkRGBA rgba;
  gdk_rgba_parse(&rgba, color);
  if (view != nullptr) webkit_web_view_set_background_color(view, &rgba);
  if (window == nullptr) return;
  // One provider per window, replaced in place: only the window's own node,
  // so the program's dialogs keep the desktop's theme.
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), "quorvel-theme-css"));
  if (provider == nullptr) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), "quorvel-theme-css", provider, g_object_unref);
  }
  std::string css = std::string("window { background-color: ") + color + "; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

}  // namespace quorvel::platform
