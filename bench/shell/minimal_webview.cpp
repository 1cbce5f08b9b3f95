// A minimal GTK 3 + WebKitGTK window of the launcher's size that loads one page from disk and
// prints "loaded" when the page's load has finished. The shell benchmark's baseline.
//
//   minimal_webview FILE.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded\n");
    std::fflush(stdout);
  }
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: minimal_webview FILE.html\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitSettings* settings = webkit_settings_new();
  // The launcher's own rendering setting, so both draw the same way.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  gtk_widget_set_size_request(view, 420, 640);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
