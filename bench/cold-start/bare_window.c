/* The baseline of the cold-start benchmark: a bare WebKitGTK window of the
 * program's size showing a trivial page, against the same libraries as the
 * program. The page names itself in the window title once it has loaded. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *PAGE =
    "<!doctype html><html lang=\"es\"><meta charset=\"utf-8\"><title>bare</title>"
    "<body style=\"margin:0;background:#0f1115;color:#e8e8ea;font:16px sans-serif\">"
    "<h1 style=\"margin:120px auto 0;width:400px\">Ventana desnuda</h1></body></html>";

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, PAGE, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
