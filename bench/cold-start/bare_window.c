/* The baseline of the cold-start benchmark: a bare WebKitGTK window of the
 * program's size showing a trivial page, against the same libraries as the
 * program. It prints its own steps as the program does, in wall-clock ms,
 * for the benchmark's profile of both sides. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void step(const char *what) {
  fprintf(stderr, "bare-startup %.1f %s\n", g_get_real_time() / 1000.0, what);
}

static const char *LOAD_EVENTS[] = {"empezada", "redirigida", "confirmada", "terminada"};

static void load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view, (void)data;
  char what[64];
  snprintf(what, sizeof what, "carga de la página: %s", LOAD_EVENTS[event]);
  step(what);
}

static gboolean mapped(GtkWidget *widget, GdkEvent *event, gpointer data) {
  (void)widget, (void)event, (void)data;
  step("ventana en pantalla");
  return FALSE;
}

static const char *PAGE =
    "<!doctype html><html lang=\"es\"><meta charset=\"utf-8\"><title>bare</title>"
    "<body style=\"margin:0;background:#0f1115;color:#e8e8ea;font:16px sans-serif\">"
    "<h1 style=\"margin:120px auto 0;width:400px\">Ventana desnuda</h1></body></html>";

int main(int argc, char **argv) {
  step("main");
  gtk_init(&argc, &argv);
  step("pantalla abierta");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  step("vista web creada");
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(mapped), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, PAGE, "about:blank");
  step("página pedida");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
