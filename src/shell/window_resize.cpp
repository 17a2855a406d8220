/*
 * Surrounds a frameless window's content with eight event-box strips in a GtkOverlay, one for each
 * edge and corner. Each strip sets its cursor once it is realised, and turns a primary press into
 * a window-manager resize drag for its edge. A Handles record, owned by the window-state signal,
 * lists the strips. They are hidden while the window is maximised, full screen or tiled, and shown
 * again otherwise. The content must already be the window's child when install_resize_borders
 * runs.
 */
#include "shell/window_resize.h"

#include <vector>

namespace shell {
namespace {

// Holds the edge to resize and the cursor name. install_resize_borders keeps one static instance
// for each strip kind, so the pointers passed as signal data stay valid for the whole run.
struct Handle {
  GdkWindowEdge edge;
  const char* cursor;
};

struct Handles {
  GtkWindow* window;
  std::vector<GtkWidget*> strips;
};

// The cursor is set on realize because the strip's GdkWindow only exists from then on; the local
// cursor reference is dropped after it is set.
void on_strip_realize(GtkWidget* strip, gpointer data) {
  const auto* handle = static_cast<const Handle*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(strip);
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), handle->cursor);
  gdk_window_set_cursor(gdk_window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

gboolean on_strip_press(GtkWidget* strip, GdkEventButton* event, gpointer data) {
  const auto* handle = static_cast<const Handle*>(data);
  // Double and triple clicks and other buttons are swallowed too by returning TRUE, so no press on
  // a strip ever reaches the content below.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(strip);
  gtk_window_begin_resize_drag(GTK_WINDOW(toplevel), handle->edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  constexpr auto kFixed = static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                                      GDK_WINDOW_STATE_TILED);
  // Any one of the three states turns every strip off. Returning FALSE lets other handlers still
  // see the event.
  const bool resizable_by_edges = (event->new_window_state & kFixed) == 0;
  for (GtkWidget* strip : static_cast<Handles*>(data)->strips) {
    gtk_widget_set_visible(strip, resizable_by_edges);
  }
  return FALSE;
}

GtkWidget* make_strip(const Handle* handle, GtkAlign halign, GtkAlign valign, int width, int height) {
  GtkWidget* strip = gtk_event_box_new();
  // Its own (transparent) window carries the cursor and takes the input, so
  // the content below never sees presses on the border.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), TRUE);
  gtk_widget_set_app_paintable(strip, TRUE);
  gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK);
  gtk_widget_set_halign(strip, halign);
  gtk_widget_set_valign(strip, valign);
  gtk_widget_set_size_request(strip, width, height);
  g_signal_connect(strip, "realize", G_CALLBACK(on_strip_realize), const_cast<Handle*>(handle));
  g_signal_connect(strip, "button-press-event", G_CALLBACK(on_strip_press), const_cast<Handle*>(handle));
  return strip;
}

}  // namespace

void install_resize_borders(GtkWindow* window, const ResizeBorderOptions& o) {
  static const Handle kTop{GDK_WINDOW_EDGE_NORTH, "n-resize"};
  static const Handle kBottom{GDK_WINDOW_EDGE_SOUTH, "s-resize"};
  static const Handle kLeft{GDK_WINDOW_EDGE_WEST, "w-resize"};
  static const Handle kRight{GDK_WINDOW_EDGE_EAST, "e-resize"};
  static const Handle kTopLeft{GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"};
  static const Handle kTopRight{GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"};
  static const Handle kBottomLeft{GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"};
  static const Handle kBottomRight{GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"};

  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  GtkWidget* overlay = gtk_overlay_new();
  if (content != nullptr) {
    // The extra reference keeps the content alive between leaving the window and joining the
    // overlay.
    g_object_ref(content);
    gtk_container_remove(GTK_CONTAINER(window), content);
    gtk_container_add(GTK_CONTAINER(overlay), content);
    g_object_unref(content);
  }
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(overlay);

  // Freed by the destroy notify when the handler is disconnected or the window is finalised.
  auto* handles = new Handles{window, {}};
  // Both sides must be positive: 120 x 0 counts as no clear area.
  const bool clear_area = o.keep_clear_top_right_width > 0 && o.keep_clear_top_right_height > 0;
  auto add = [&](GtkWidget* strip, int margin_start, int margin_end, int margin_top, int margin_bottom) {
    gtk_widget_set_margin_start(strip, margin_start);
    gtk_widget_set_margin_end(strip, margin_end);
    gtk_widget_set_margin_top(strip, margin_top);
    gtk_widget_set_margin_bottom(strip, margin_bottom);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
    gtk_widget_show(strip);
    handles->strips.push_back(strip);
  };
  const int t = o.thickness;
  const int c = o.corner;
  // Edges leave the corners to the corner squares, which are added last and
  // so lie on top.
  add(make_strip(&kTop, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, t), c, clear_area ? o.keep_clear_top_right_width : c, 0,
      0);
  add(make_strip(&kBottom, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, t), c, c, 0, 0);
  add(make_strip(&kLeft, GTK_ALIGN_START, GTK_ALIGN_FILL, t, -1), 0, 0, c, c);
  // With a 120 x 40 clear area, the top strip ends 120 pixels from the right and the right strip
  // begins 40 pixels down. Without one, both stop a corner's length short.
  add(make_strip(&kRight, GTK_ALIGN_END, GTK_ALIGN_FILL, t, -1), 0, 0, clear_area ? o.keep_clear_top_right_height : c,
      c);
  add(make_strip(&kTopLeft, GTK_ALIGN_START, GTK_ALIGN_START, c, c), 0, 0, 0, 0);
  if (!clear_area) add(make_strip(&kTopRight, GTK_ALIGN_END, GTK_ALIGN_START, c, c), 0, 0, 0, 0);
  add(make_strip(&kBottomLeft, GTK_ALIGN_START, GTK_ALIGN_END, c, c), 0, 0, 0, 0);
  add(make_strip(&kBottomRight, GTK_ALIGN_END, GTK_ALIGN_END, c, c), 0, 0, 0, 0);

  // Window-state events arrive only when the structure mask is enabled on the window.
  gtk_widget_add_events(GTK_WIDGET(window), GDK_STRUCTURE_MASK);
  g_signal_connect_data(
      window, "window-state-event", G_CALLBACK(on_window_state), handles,
      [](gpointer data, GClosure*) { delete static_cast<Handles*>(data); }, static_cast<GConnectFlags>(0));
}

}  // namespace shell
