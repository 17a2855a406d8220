#pragma once
// Resize handles for a window without a system frame: thin strips along the
// edges and corners that show the matching cursor and hand a primary-button
// press to the window manager as an interactive resize.
//
// The strips lie over the window's content (a frameless window has nothing
// outside it), so they take a few pixels of input from the page's edges;
// they disappear while the window is maximised, full screen or tiled, where
// resizing by the edges makes no sense.

#include <gtk/gtk.h>

namespace shell {

struct ResizeBorderOptions {
  int thickness = 5;  // edge strips, pixels
  int corner = 10;    // corner squares, pixels
  // A top-right area that must keep its clicks (e.g. the page's own window
  // buttons): no top-right corner there, the top strip stops short of it and
  // the right strip starts below it. 0 x 0: no such area.
  int keep_clear_top_right_width = 0;
  int keep_clear_top_right_height = 0;
};

// Wraps the window's current child in an overlay carrying the handles. Call
// once, after the child has been added and before the window is shown.
void install_resize_borders(GtkWindow* window, const ResizeBorderOptions& options);

}  // namespace shell
