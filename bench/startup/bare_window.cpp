// The baseline of the start-up benchmark: the least a GTK 3 + WebKitGTK 4.1
// program can do to show a page. One window of the client's size, one web
// view on the engine's default context, one file:// page.
//
//   startup_bare_window <index.html>
//
// When the page's load event has run, prints one JSON line on stdout:
//   {"loadEventEnd": <ms since the epoch>}
// (the page's own clock: performance.timeOrigin + the navigation entry's
// loadEventEnd), or {"error": "..."} and exits 1. It keeps running after
// that so that its memory can be measured; the driver kills it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The same expression the driver evaluates in the client's page, so that
// both sides read the load time from the same clock the same way.
constexpr const char* kLoadEventEnd = R"JS(
  const nav = performance.getEntriesByType('navigation')[0];
  const end = nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd
                                          : performance.timing.loadEventEnd;
  return end > 0 ? end : null;
)JS";

void fail(const char* what) {
  std::printf("{\"error\": \"%s\"}\n", what);
  std::fflush(stdout);
  std::exit(1);
}

void on_load_event_end(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) fail(error ? error->message : "evaluation failed");
  if (!jsc_value_is_number(value)) {
    // The load event handler has not finished yet; ask again shortly.
    g_object_unref(value);
    g_timeout_add(
        5,
        [](gpointer view) -> gboolean {
          webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), kLoadEventEnd, -1, nullptr, nullptr,
                                                         nullptr, nullptr, on_load_event_end, nullptr);
          return G_SOURCE_REMOVE;
        },
        source);
    return;
  }
  std::printf("{\"loadEventEnd\": %.3f}\n", jsc_value_to_double(value));
  std::fflush(stdout);
  g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kLoadEventEnd, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_load_event_end, nullptr);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer) {
  fail(error ? error->message : "load failed");
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <index.html>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GFile* file = g_file_new_for_commandline_arg(argv[1]);
  char* uri = g_file_get_uri(file);
  g_object_unref(file);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  // The page is an ES-module app; a file:// page may only load its own
  // modules when file URLs may read file URLs.
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
