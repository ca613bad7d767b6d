#include "platform/gtk/shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "legacy/migration.hpp"
#include "lib/app_config.hpp"
#include "lib/assets.hpp"
#include "lib/backend.hpp"
#include "lib/json_input.hpp"
#include "lib/menu.hpp"
#include "platform/gtk/startup_trace.hpp"
#include "platform/gtk/window_theme.hpp"
#include "platform/painting.hpp"
#include "platform/secret_service.hpp"
#include "platform/user_dirs.hpp"

namespace quorvel::platform {

namespace {

// Page-side internals: their presence is what tells the interface it runs
// in the desktop shell. Events from the backend arrive through `emit`.
constexpr const char* INTERNALS_SCRIPT = R"JS(
(function () {
  if (window.__QUORVEL_INTERNALS__) return;
  var internals = {
    platform: 'linux',
    ipc: 'quorvel://localhost/ipc/',
    startupTrace: false,
    emit: function (event, payload) {
      window.dispatchEvent(new CustomEvent('quorvel:event', { detail: { event: event, payload: payload } }));
    }
  };
  Object.defineProperty(window, '__QUORVEL_INTERNALS__', { value: Object.freeze(internals), configurable: false });
})();
)JS";

extern "C" const unsigned char quorvel_icon_32[], quorvel_icon_32_end[];
extern "C" const unsigned char quorvel_icon_128[], quorvel_icon_128_end[];

// The window's icons, decoded from the PNGs compiled into the executable.
GList* window_icons() {
  GList* icons = nullptr;
  const std::pair<const unsigned char*, const unsigned char*> pngs[] = {
      {quorvel_icon_32, quorvel_icon_32_end}, {quorvel_icon_128, quorvel_icon_128_end}};
  for (const auto& [begin, end] : pngs) {
    GInputStream* stream = g_memory_input_stream_new_from_data(begin, end - begin, nullptr);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) icons = g_list_append(icons, pixbuf);
    g_object_unref(stream);
  }
  return icons;
}

const char* load_event_name(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      return "empezada";
    case WEBKIT_LOAD_REDIRECTED:
      return "redirigida";
    case WEBKIT_LOAD_COMMITTED:
      return "confirmada";
    case WEBKIT_LOAD_FINISHED:
      return "terminada";
  }
  return "?";
}

struct GObjectDeleter {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

class Shell final : public AppHandle {
 public:
  explicit Shell(AppConfig config, bool automation) : config_(std::move(config)), automation_(automation) {}

  void exit(int code) override {
    // May come from the watchdog thread: quitting happens on the main loop.
    auto* data = new std::pair<Shell*, int>(this, code);
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          std::unique_ptr<std::pair<Shell*, int>> d(static_cast<std::pair<Shell*, int>*>(p));
          d->first->quit(d->second);
          return G_SOURCE_REMOVE;
        },
        data);
  }

  void emit(std::string_view event, const Json& payload) override {
    std::string script = "window.__QUORVEL_INTERNALS__ && window.__QUORVEL_INTERNALS__.emit(" +
                         Json(std::string(event)).dump() + ", " + payload.dump() + ");";
    auto* data = new std::pair<Shell*, std::string>(this, std::move(script));
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          std::unique_ptr<std::pair<Shell*, std::string>> d(static_cast<std::pair<Shell*, std::string>*>(p));
          if (d->first->view_)
            webkit_web_view_evaluate_javascript(d->first->view_, d->second.c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        data);
  }

  Status open_url(const std::string& url) override {
    // Command bodies call this from worker threads: launch on the main loop.
    if (!g_main_context_is_owner(g_main_context_default())) {
      struct Job {
        Shell* shell;
        std::string url;
        std::promise<Status> done;
      } job{this, url, {}};
      auto result = job.done.get_future();
      g_main_context_invoke(
          nullptr,
          [](gpointer p) -> gboolean {
            auto* j = static_cast<Job*>(p);
            j->done.set_value(j->shell->open_url(j->url));
            return G_SOURCE_REMOVE;
          },
          &job);
      return result.get();
    }
    // The system's own text: callers word the failure themselves.
    return launch_uri(url);
  }

  int start(int argc, char** argv);

 private:
  void quit(int code) {
    exit_code_ = code;
    gtk_main_quit();
  }
  void build_window();
  void install_menu();
  bool origin_allowed(const char* uri) const;
  void on_scheme_request(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request, const char* path);
  void load_start_page(const std::string& uri);
  void handle_ipc(WebKitURISchemeRequest* request, const std::string& raw_name);

  static void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body,
                     const std::string& csp = {});
  // Answers with `bytes`, taking the reference.
  static void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& mime, GBytes* bytes,
                           const std::string& csp = {});
  static void finish_outcome(WebKitURISchemeRequest* request, Outcome outcome);
  Reply reply_on_main(WebKitURISchemeRequest* request);

  AppConfig config_;
  bool automation_;
  int exit_code_ = 0;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<CloseProtocol> close_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<Updater> updater_;
  Menu menu_;
};

bool Shell::origin_allowed(const char* uri) const {
  if (uri == nullptr) return false;
  std::string u = uri;
  std::string own = std::string(APP_ORIGIN) + "/";
  if (u.rfind(own, 0) == 0) return true;
  if (config_.dev_url && u.rfind(*config_.dev_url, 0) == 0) return true;
  return false;
}

void Shell::finish(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body,
                   const std::string& csp) {
  // The stream takes the body as it is: answers can be tens of megabytes.
  auto* owned = new std::string(std::move(body));
  auto* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  finish_bytes(request, status, mime, bytes, csp);
}

void Shell::finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& mime, GBytes* bytes,
                         const std::string& csp) {
  auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  std::unique_ptr<GInputStream, GObjectDeleter> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  std::unique_ptr<WebKitURISchemeResponse, GObjectDeleter> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces the response's own fields, content type
  // included: without it here, fetch sees no type and style sheets are
  // refused under nosniff.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
#ifdef QUORVEL_DEV_URL
  // Development builds: the page comes from the dev server and calls
  // commands across origins.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", QUORVEL_DEV_URL);
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
#endif
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void Shell::finish_outcome(WebKitURISchemeRequest* request, Outcome outcome) {
  if (!outcome) return finish(request, 500, "text/plain; charset=utf-8", outcome.error());
  if (auto* json = std::get_if<Json>(&*outcome))
    return finish(request, 200, "application/json", json->dump(-1, ' ', false, Json::error_handler_t::replace));
  if (auto* ordered = std::get_if<OrderedJson>(&*outcome))
    return finish(request, 200, "application/json",
                  ordered->dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
  if (auto* text = std::get_if<JsonText>(&*outcome))
    return finish(request, 200, "application/json", std::move(text->text));
  const Bytes& bytes = std::get<Bytes>(*outcome);
  finish(request, 200, "application/octet-stream", std::string(bytes.begin(), bytes.end()));
}

Reply Shell::reply_on_main(WebKitURISchemeRequest* request) {
  g_object_ref(request);
  return [request](Outcome outcome) {
    auto* data = new std::pair<WebKitURISchemeRequest*, Outcome>(request, std::move(outcome));
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          std::unique_ptr<std::pair<WebKitURISchemeRequest*, Outcome>> d(
              static_cast<std::pair<WebKitURISchemeRequest*, Outcome>*>(p));
          if (startup_traced()) {
            const char* path = webkit_uri_scheme_request_get_path(d->first);
            trace_startup(std::string("comando ") + (path ? path + std::strlen("/ipc/") : "") + " respondido");
          }
          finish_outcome(d->first, std::move(d->second));
          g_object_unref(d->first);
          return G_SOURCE_REMOVE;
        },
        data);
  };
}

void Shell::load_start_page(const std::string& uri) {
  // The built page is handed to the web view as text, at its own address:
  // served through the scheme, its bytes would reach the web process some
  // 15 ms later than they are answered (the scheme's answer is read and
  // passed on piece by piece) and the document would be made only then.
  // The policy it is otherwise served with goes into its head; its scripts,
  // style sheets, pictures and commands still come through the scheme.
  if (!config_.dev_url) {
    if (auto asset = find_asset("/" + config_.window.page)) {
      if (auto page = page_with_policy(asset->bytes, config_.content_security_policy)) {
        webkit_web_view_load_html(view_, page->c_str(), uri.c_str());
        return;
      }
    }
  }
  webkit_web_view_load_uri(view_, uri.c_str());
}

void Shell::serve_asset(WebKitURISchemeRequest* request, const char* path) {
  double asked = startup_traced() ? wall_clock_ms() : 0;
  auto asset = find_asset(path ? path : "/");
  if (!asset) return finish(request, 404, "text/plain; charset=utf-8", "No encontrado");
  bool page = asset->mime.rfind("text/html", 0) == 0;
  std::size_t size = asset->bytes.size();
  // The asset's bytes live as long as the process: answered without a copy.
  finish_bytes(request, 200, asset->mime, g_bytes_new_static(asset->bytes.data(), size),
               page ? config_.content_security_policy : std::string());
  if (startup_traced())
    trace_startup("recurso " + std::string(path ? path : "/") + " respondido (" + std::to_string(size) + " B en " +
                  std::to_string(wall_clock_ms() - asked) + " ms)");
}

namespace {

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  // Read straight into the body, in steps that grow with it: figures send
  // megabytes of pixels per call, and this runs on the window's thread.
  body.resize(std::size_t{1} << 16);
  std::size_t size = 0;
  while (true) {
    if (size == body.size()) body.resize(body.size() * 2);
    gssize n = g_input_stream_read(stream, body.data() + size, body.size() - size, nullptr, nullptr);
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  body.resize(size);
  g_object_unref(stream);
  return body;
}

}  // namespace

void Shell::handle_ipc(WebKitURISchemeRequest* request, const std::string& raw_name) {
  // Only the app's own page in the app's own web view may call commands.
  WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  bool origin_ok = origin == nullptr || std::string(origin) == APP_ORIGIN ||
                   (config_.dev_url && std::string(origin) == *config_.dev_url);
  if (caller != view_ || !origin_allowed(webkit_web_view_get_uri(caller)) || !origin_ok)
    return finish(request, 403, "text/plain; charset=utf-8", "Origen no permitido");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
#ifdef QUORVEL_DEV_URL
  if (method != nullptr && std::strcmp(method, "OPTIONS") == 0) return finish(request, 204, "text/plain", "");
#endif
  if (method == nullptr || std::strcmp(method, "POST") != 0)
    return finish(request, 405, "text/plain; charset=utf-8", "Método no permitido");

  char* unescaped = g_uri_unescape_string(raw_name.c_str(), nullptr);
  std::string name = unescaped ? unescaped : "";
  g_free(unescaped);

  std::map<std::string, std::string> x_headers;
  std::string content_type;
  if (headers) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* key = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &key, &value)) {
      std::string k = key;
      for (auto& c : k) c = static_cast<char>(g_ascii_tolower(c));
      if (k.rfind("x-", 0) == 0) x_headers[k] = value;
      if (k == "content-type") content_type = value;
    }
  }
  Bytes body = read_body(request);
  bool json = content_type.rfind("application/json", 0) == 0;

  Call call;
  if (json) {
    auto args = parse_call_arguments(name, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    Bytes().swap(body);
    if (!args) return finish(request, 400, "text/plain; charset=utf-8", args.error());
    call = Call::json(name, std::move(args).value());
  } else {
    call = Call::bytes(name, std::move(body), std::move(x_headers));
  }

  if (name.rfind("plugin:", 0) == 0) {
    Json args = call.args.value_or(Json::object());
    if (!handle_shell_service(GTK_WINDOW(window_), *updater_, name, args, reply_on_main(request)))
      finish(request, 404, "text/plain; charset=utf-8", command_not_found_text(name));
    return;
  }
  if (startup_traced()) trace_startup("comando " + name + " pedido");
  if (!backend_->dispatcher().dispatch_command(std::move(call), reply_on_main(request)))
    finish(request, 404, "text/plain; charset=utf-8", command_not_found_text(name));
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string p = path ? path : "/";
  if (p.rfind("/ipc/", 0) == 0) return handle_ipc(request, p.substr(5));
  serve_asset(request, p.c_str());
}

void Shell::install_menu() {
  menu_ = setup_menu(default_menu());
  // The page has its own in-window menu bar; natively only the accelerators
  // of the program's own items are installed (the platform's items, such as
  // copy and paste, act inside the web view by themselves).
  GtkAccelGroup* accel = gtk_accel_group_new();
  for (const auto& top : menu_) {
    for (const auto& item : top.submenu) {
      if (item.id != "quit" || item.accelerator.empty()) continue;
      guint key = GDK_KEY_q;
      auto* closure = g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
                                       static_cast<CloseProtocol*>(data)->on_menu_event("quit");
                                       return TRUE;
                                     }),
                                     close_.get(), nullptr);
      gtk_accel_group_connect(accel, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, closure);
    }
  }
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
}

void Shell::build_window() {
  auto data = data_home();
  auto cache = cache_home();
  std::string data_dir = data ? (*data / config_.identifier).string() : std::string();
  std::string cache_dir = cache ? (*cache / config_.identifier).string() : std::string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
                                      "base-cache-directory", cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The interface speaks Spanish whatever the desktop's language, and so does
  // what the web view draws itself (the PDF frame's page bar, form texts).
  const char* const languages[] = {"es-AR", "es", nullptr};
  webkit_web_context_set_preferred_languages(context_, languages);

  webkit_web_context_register_uri_scheme(
      context_, SCHEME,
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->on_scheme_request(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "Quorvel");
          webkit_application_info_set_version(info, 0, 3, 0);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) { return static_cast<Shell*>(s)->view_; }), self);
        }),
        this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string internals = INTERNALS_SCRIPT;
  if (startup_traced()) {
    const std::string off = "startupTrace: false";
    internals.replace(internals.find(off), off.size(), "startupTrace: true");
  }
  WebKitUserScript* script = webkit_user_script_new(internals.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  // The page's theme from the window's first frame, as it was when the page
  // last said it (the page's own default, dark, before it ever has).
  std::optional<std::string> theme_setting;
  if (auto dir = theme_dir(config_.identifier)) theme_setting = read_theme_setting(*dir);
  const WindowTheme theme = theme_for_setting(theme_setting, theme_setting == "system" && desktop_prefers_dark());
  apply_window_theme(nullptr, view_, theme);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (composite_without_opengl())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef QUORVEL_DEV_URL
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

  // A close the view asks for (the page's window.close(), WebDriver closing
  // the window) ends the program as the window's own close does: the page
  // saves first. Left alone, the window and its page would stay running.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     static_cast<Shell*>(self)->close_->ask_to_close();
                   }),
                   this);

  g_signal_connect(view_, "run-file-chooser",
                   G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) -> gboolean {
                     run_page_file_chooser(GTK_WINDOW(static_cast<Shell*>(self)->window_), request);
                     return TRUE;
                   }),
                   this);

  // Lock the view: only the app's own pages (and its blob: frames) load.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     std::string u = uri ? uri : "";
                     auto* shell = static_cast<Shell*>(self);
                     bool own = shell->origin_allowed(uri) ||
                                u.rfind(std::string("blob:") + APP_ORIGIN + "/", 0) == 0 || u == "about:blank";
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);

  if (startup_traced()) {
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       trace_startup(std::string("carga de la página: ") + load_event_name(event));
                     }),
                     nullptr);
  }
  // The page is asked for before the window is built: the web view's
  // processes start meanwhile.
  std::string start = config_.dev_url ? *config_.dev_url : std::string(APP_ORIGIN) + "/" + config_.window.page;
  load_start_page(start);
  trace_startup("página pedida");

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  apply_window_theme(window_, nullptr, theme);
  GList* icons = window_icons();
  gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  g_list_free_full(icons, g_object_unref);
  gtk_window_set_title(GTK_WINDOW(window_), config_.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.window.width, config_.window.height);
  GdkGeometry hints{};
  hints.min_width = config_.window.min_width;
  hints.min_height = config_.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config_.window.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<Shell*>(self)->close_->on_window_close_requested() ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     shell->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  if (startup_traced()) {
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       trace_startup("ventana en pantalla");
                       return FALSE;
                     }),
                     nullptr);
  }
  gtk_widget_show_all(window_);
  trace_startup("ventana creada");
}

int Shell::start(int argc, char** argv) {
  trace_startup("abriendo la pantalla");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error al iniciar Quorvel: no se pudo abrir la pantalla\n");
    return 1;
  }
  close_ = std::make_unique<CloseProtocol>(CloseProtocol::Hooks{
      .emit_close_requested = [this] { emit("app-close-requested", nullptr); },
      .exit = [this](int code) { exit(code); },
      .start_thread =
          [](std::function<void()> body) {
            try {
              std::thread(std::move(body)).detach();
            } catch (const std::system_error&) {
              std::fprintf(stderr, "failed to spawn thread\n");
              std::abort();
            }
          },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .unanswered = [] { std::fprintf(stderr, "quorvel: la página no respondió al pedido de cierre; se cierra igual\n"); },
  });
  trace_startup("pantalla abierta");
  backend_ = std::make_unique<Backend>(*this, make_system_secret_store(), *close_);
  trace_startup("backend listo");

  // Exit requests from the system carry no code: they go through the prompt.
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signum,
        +[](gpointer self) -> gboolean {
          static_cast<Shell*>(self)->close_->on_exit_requested(std::nullopt);
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  build_window();
  // The setup step: the updater service, then the menu.
  UpdaterOptions updater_options;
#ifdef QUORVEL_TEST_UPDATES
  // Test builds only: trust the certificate of the test's update server.
  if (const char* ca = std::getenv("QUORVEL_TEST_UPDATE_CA")) updater_options.client.ca_file = ca;
#endif
  updater_ = std::make_unique<Updater>(backend_->runtime(), *this, config_.updater, std::move(updater_options));
  install_menu();
  trace_startup("actualizador y menú listos; corre el bucle de eventos");
  gtk_main();
  std::fflush(stdout);
  std::fflush(stderr);
  // Command tasks still running (a pending sign-in, say) end with the process.
  std::_Exit(exit_code_);
}

}  // namespace

int run(int argc, char** argv) {
  trace_startup("proceso en marcha");
  auto config = build_on_large_stack(content_security_policy());
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return config.error().find("8MiB") != std::string::npos ? 1 : 101;
  }
  trace_startup("configuración lista");
  legacy::migrate_data_dirs(config->identifier);
  trace_startup("datos de la generación anterior revisados");
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  auto* shell = new Shell(std::move(*config), automation);  // lives until the process ends
  return shell->start(argc, argv);
}

}  // namespace quorvel::platform
