// The shell's own services, called from the page by their own names:
// native dialogs, the URL opener, reveal-a-file, process restart, the
// application version, the page's theme for the window and the updater.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/app_identity.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/gtk/window_theme.hpp"
#include "platform/save_dialog.hpp"

namespace quorvel::platform {

namespace {

std::string json_text(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool json_bool(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// A filter of the chooser and the extensions it stands for.
using Filters = std::vector<std::pair<GtkFileFilter*, std::vector<std::string>>>;

Filters add_filters(GtkFileChooser* chooser, const Json& args) {
  Filters added;
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return added;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, json_text(f, "name").c_str());
    std::vector<std::string> extensions;
    if (auto ex = f.find("extensions"); ex != f.end() && ex->is_array()) {
      for (const auto& e : *ex) {
        if (!e.is_string()) continue;
        std::string ext = e.get<std::string>();
        extensions.push_back(ext);
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        // Case-insensitive pattern: "tif" -> "*.[tT][iI][fF]".
        std::string pattern = "*.";
        for (char c : ext) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // sinks the floating reference
    added.emplace_back(filter, std::move(extensions));
  }
  return added;
}

struct DialogJob {
  Reply reply;
  bool multiple;
  bool save;
  GtkWindow* parent;  // a reference held while the chooser is up
  Json args;          // to show a save dialog again
  Filters filters;
};

void run_dialog(GtkWindow* window, const std::string& kind, const Json& args, Reply reply);

// The extensions of the filter chosen in a save dialog (the first filter's
// when none is chosen).
std::vector<std::string> chosen_extensions(GtkFileChooser* chooser, const Filters& filters) {
  GtkFileFilter* chosen = gtk_file_chooser_get_filter(chooser);
  for (const auto& [filter, extensions] : filters)
    if (filter == chosen) return extensions;
  return filters.empty() ? std::vector<std::string>{} : filters.front().second;
}

struct ReplaceJob {
  std::string path;
  Reply reply;
  GtkWindow* parent;  // a reference, or null
  Json args;
};

// The save dialog's own question covers the name as typed; a name that got
// its extension added afterwards may name another file that exists, and is
// asked about here. Declining shows the save dialog again with that name.
void ask_before_replacing(std::unique_ptr<ReplaceJob> job) {
  std::string name = std::filesystem::path(job->path).filename().string();
  GtkWidget* question = gtk_message_dialog_new(
      job->parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "Ya existe un archivo llamado «%s». ¿Querés reemplazarlo?", name.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question),
                                           "Si lo reemplazás, se sobrescribe lo que tiene.");
  gtk_window_set_title(GTK_WINDOW(question), "Reemplazar archivo");
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancelar", GTK_RESPONSE_CANCEL, "_Reemplazar", GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  g_signal_connect(question, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     g_signal_handlers_disconnect_by_data(d, data);
                     std::unique_ptr<ReplaceJob> job(static_cast<ReplaceJob*>(data));
                     gtk_widget_destroy(GTK_WIDGET(d));
                     GtkWindow* parent = job->parent;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       job->reply(Answer{Json(job->path)});
                     } else {
                       Json args = job->args;
                       args["defaultPath"] = job->path;
                       run_dialog(parent, "save", args, std::move(job->reply));
                     }
                     if (parent) g_object_unref(parent);
                   }),
                   job.release());
  gtk_widget_show_all(question);
}

// Releases a chooser and its parent once GTK is done with them. The
// response comes from inside the chooser's own event handling (a key press,
// a click, a delete event), which goes on with the chooser's window after
// the handler returns; releasing the last reference there would destroy that
// window in the middle of it. An idle runs once that handling has ended.
void release_chooser_later(GtkNativeDialog* chooser, GtkWindow* parent) {
  auto* pair = new std::pair<GtkNativeDialog*, GtkWindow*>(chooser, parent);
  g_idle_add(
      +[](gpointer data) -> gboolean {
        std::unique_ptr<std::pair<GtkNativeDialog*, GtkWindow*>> p(
            static_cast<std::pair<GtkNativeDialog*, GtkWindow*>*>(data));
        gtk_native_dialog_destroy(p->first);
        g_object_unref(p->first);
        if (p->second) g_object_unref(p->second);
        return G_SOURCE_REMOVE;
      },
      pair);
}

void run_dialog(GtkWindow* window, const std::string& kind, const Json& args, Reply reply) {
  bool save = kind == "save";
  bool directory = !save && json_bool(args, "directory");
  bool multiple = !save && json_bool(args, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Each dialog is titled by its action; a caller that names none still
  // gets a Spanish title rather than the program's name.
  std::string title = json_text(args, "title");
  if (title.empty()) title = save ? "Guardar" : directory ? "Elegir carpeta" : "Abrir";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), window, action, save ? "_Guardar" : "_Abrir", "_Cancelar");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  Filters filters = add_filters(chooser, args);
  std::string default_path = json_text(args, "defaultPath");
  if (save) {
    // Never the program's working folder: the folder the page remembers for
    // this kind of file, else the documents folder.
    std::filesystem::path folder = save_dialog_folder(default_path);
    if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    std::filesystem::path name = std::filesystem::path(default_path).filename();
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  } else if (!default_path.empty() && std::filesystem::is_directory(default_path)) {
    gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
  }
  auto* job = new DialogJob{
      std::move(reply), multiple, save, window ? GTK_WINDOW(g_object_ref(window)) : nullptr, args, std::move(filters)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     // One answer per chooser, however often it responds.
                     g_signal_handlers_disconnect_by_data(d, data);
                     std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
                     Json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       Json paths = Json::array();
                       for (GSList* f = files; f; f = f->next) {
                         paths.push_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       if (job->multiple) {
                         answer = paths;
                       } else if (job->save && !paths.empty()) {
                         std::string typed = paths[0].get<std::string>();
                         std::string path = with_extension(typed, chosen_extensions(GTK_FILE_CHOOSER(d), job->filters));
                         std::error_code ec;
                         if (path != typed && std::filesystem::exists(path, ec)) {
                           GtkWindow* parent = job->parent ? GTK_WINDOW(g_object_ref(job->parent)) : nullptr;
                           release_chooser_later(d, job->parent);
                           return ask_before_replacing(std::unique_ptr<ReplaceJob>(
                               new ReplaceJob{path, std::move(job->reply), parent, std::move(job->args)}));
                         }
                         answer = path;
                       } else if (!paths.empty()) {
                         answer = paths[0];
                       }
                     }
                     release_chooser_later(d, job->parent);
                     job->reply(Answer{answer});
                   }),
                   job);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The chooser of a file field of the page: a Spanish title, where WebKit's
// own chooser would take its title from the desktop's language.
struct PageChooserJob {
  WebKitFileChooserRequest* request;  // a reference held while the chooser is up
  GtkWindow* parent;
};

bool allowed_url(const std::string& url) {
  for (const char* scheme : {"mailto:", "tel:", "http:", "https:"}) {
    if (g_ascii_strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

Outcome from_status(const Status& s);

struct RevealJob {
  std::string file_uri;
  std::string folder_uri;
  Reply reply;
};

void reveal_fallback(std::unique_ptr<RevealJob> job) { job->reply(from_status(launch_uri(job->folder_uri))); }

// Shows `path` in the file manager: asks it over D-Bus without blocking the
// main loop, and falls back to opening the file's folder.
void reveal(const std::string& path, Reply reply) {
  if (path.empty() || !std::filesystem::exists(path)) return reply(fail("No se encontró el archivo: " + path));
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  char* folder = g_filename_to_uri(std::filesystem::path(path).parent_path().c_str(), nullptr, nullptr);
  std::unique_ptr<RevealJob> job;
  if (uri != nullptr && folder != nullptr) job.reset(new RevealJob{uri, folder, std::move(reply)});
  g_free(uri);
  g_free(folder);
  if (!job) return reply(fail("Ruta inválida: " + path));
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* res, gpointer data) {
        std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
        GDBusConnection* bus = g_bus_get_finish(res, nullptr);
        if (bus == nullptr) return reveal_fallback(std::move(job));
        const char* uris[] = {job->file_uri.c_str(), nullptr};
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
            +[](GObject* source, GAsyncResult* r, gpointer d) {
              std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(d));
              GVariant* result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), r, nullptr);
              if (result == nullptr) return reveal_fallback(std::move(job));
              g_variant_unref(result);
              job->reply(Answer{Json(nullptr)});
            },
            job.release());
        g_object_unref(bus);
      },
      job.release());
}

Outcome from_status(const Status& s) {
  if (!s) return s.failure();
  return Answer{Json(nullptr)};
}

}  // namespace

void run_page_file_chooser(GtkWindow* window, WebKitFileChooserRequest* request) {
  bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(multiple ? "Elegir archivos" : "Elegir un archivo", window,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, "_Abrir", "_Cancelar");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(chooser, filter);
  auto* job = new PageChooserJob{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)),
                                 window ? GTK_WINDOW(g_object_ref(window)) : nullptr};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     g_signal_handlers_disconnect_by_data(d, data);
                     std::unique_ptr<PageChooserJob> job(static_cast<PageChooserJob*>(data));
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f; f = f->next) {
                         paths.emplace_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                     }
                     if (paths.empty()) {
                       webkit_file_chooser_request_cancel(job->request);
                     } else {
                       std::vector<const char*> list;
                       for (const auto& p : paths) list.push_back(p.c_str());
                       list.push_back(nullptr);
                       webkit_file_chooser_request_select_files(job->request, list.data());
                     }
                     g_object_unref(job->request);
                     release_chooser_later(d, job->parent);
                   }),
                   job);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Status launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "error desconocido";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

bool handle_shell_service(GtkWindow* window, Updater& updater, const std::string& name, const Json& args, Reply reply) {
  if (name == "plugin:dialog|open") {
    run_dialog(window, "open", args, std::move(reply));
  } else if (name == "plugin:dialog|save") {
    run_dialog(window, "save", args, std::move(reply));
  } else if (name == "plugin:opener|open_url") {
    std::string url = json_text(args, "url");
    if (!allowed_url(url)) {
      reply(fail("No se permite abrir esa dirección"));
    } else {
      reply(from_status(launch_uri(url)));
    }
  } else if (name == "plugin:opener|reveal_item_in_dir") {
    reveal(json_text(args, "path"), std::move(reply));
  } else if (name == "plugin:process|restart") {
    reply(Answer{Json(nullptr)});
    // Restart without the close prompt: the page saved before asking.
    g_idle_add(
        +[](gpointer) -> gboolean {
          char exe[4096];
          ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
          if (n > 0) {
            exe[n] = '\0';
            char* argv[] = {exe, nullptr};
            execv(exe, argv);
          }
          std::_Exit(0);
        },
        nullptr);
  } else if (name == "plugin:window|theme") {
    // The page's theme: shown now behind the page, and kept for the window's
    // first frames at the next start.
    std::string shown = json_text(args, "shown");
    if (shown == "dark" || shown == "light") {
      auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
      apply_window_theme(GTK_WIDGET(window), view, shown == "dark" ? WindowTheme::dark : WindowTheme::light);
    }
    auto dir = theme_dir(APP_IDENTIFIER);
    if (dir && write_theme_setting(*dir, json_text(args, "theme"))) {
      reply(Answer{Json(nullptr)});
    } else {
      reply(fail("No se pudo guardar el tema de la ventana"));
    }
  } else if (name == "plugin:app|version") {
    reply(Answer{Json(std::string(APP_VERSION))});
  } else if (name.rfind("plugin:updater|", 0) == 0) {
    updater.handle(name.substr(std::strlen("plugin:updater|")), args, std::move(reply));
  } else {
    return false;
  }
  return true;
}

}  // namespace quorvel::platform
