#pragma once
// The size a new window first opens at.

#include <gtk/gtk.h>

namespace shell {

struct WindowSize {
  int width = 0, height = 0;
};

// `wanted` where it fits the work area of every monitor of the display, else
// what fits, never below `minimum`: a compositor centres a new window on its
// monitor, and one taller than the monitor has its top edge, where a
// frameless window's own title bar is, above the screen. A client learns
// which monitor the window opens on only once it is shown (Wayland tells it
// never before), so the smallest work area is the one that counts. Sizes are
// in the display's logical pixels, as GTK sizes windows. With no monitor
// known, `wanted` stands.
WindowSize first_size(GdkDisplay* display, WindowSize wanted, WindowSize minimum);

}  // namespace shell
