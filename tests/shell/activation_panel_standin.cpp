// A stand-in for the panel a tray icon sits in, for the end-to-end tests
// under a Wayland compositor: a small window filled with one bright colour
// (#00ff00, so that a test finds it on the screen). A click on it asks the
// compositor for an xdg-activation token, as a real panel does before it
// hands the token to the item it was clicked for, and writes it as a JSON
// line on stdout: {"event":"token","token":"..."}. {"event":"ready"} once
// the window is mapped. Ends when stdin closes.
//
// With --cover it stands for another application's window instead: as large
// as the screen and pure blue (#0000ff), to cover the window under test and
// take the focus from it when clicked. On X (GDK_BACKEND=x11) the token of a
// click is a startup notification id that ends in the click's X time, as
// GNOME's tray hands over on X11.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

void emit(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

gboolean on_release(GtkWidget* widget, GdkEventButton*, gpointer) {
  // The token carries the serial of the press that the compositor gave
  // this window: what makes it one that may activate another window.
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(widget));
  GAppInfo* info = g_app_info_create_from_commandline("true", "panel", G_APP_INFO_CREATE_NONE, nullptr);
  char* token = g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context), info, nullptr);
  emit(std::string(R"({"event":"token","token":)") + json_string(token ? token : "") + "}");
  g_free(token);
  g_object_unref(info);
  g_object_unref(context);
  return TRUE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  emit(R"({"event":"ready"})");
  return FALSE;
}

void on_stdin(GObject* source, GAsyncResult* result, gpointer) {
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (line == nullptr) {
    gtk_main_quit();
    return;
  }
  g_free(line);
  g_data_input_stream_read_line_async(G_DATA_INPUT_STREAM(source), G_PRIORITY_DEFAULT, nullptr, on_stdin, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool cover = argc > 1 && std::string(argv[1]) == "--cover";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), cover ? "cover" : "panel");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  if (cover) {
    GdkRectangle screen{0, 0, 800, 600};
    GdkMonitor* monitor = gdk_display_get_monitor(gtk_widget_get_display(window), 0);
    if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &screen);
    gtk_window_set_default_size(GTK_WINDOW(window), screen.width, screen.height);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
    // On X a panel stays above the windows and never takes the focus: a
    // click on it leaves the active window as it was, as a real panel does.
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) {
      gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
      gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
      gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
      gtk_window_move(GTK_WINDOW(window), 0, 0);  // in a corner, off the middle of other windows
    }
  }
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  cover ? "window { background-color: #0000ff; }"
                                        : "window { background-color: #00ff00; }",
                                  -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(window, "button-release-event", G_CALLBACK(on_release), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show(window);

  GDataInputStream* in = g_data_input_stream_new(g_unix_input_stream_new(0, FALSE));
  g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, on_stdin, nullptr);
  gtk_main();
  return 0;
}
