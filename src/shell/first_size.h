#pragma once
// The size a new window first opens at.

#include <gtk/gtk.h>

namespace shell {

struct WindowSize {
  int width = 0, height = 0;
};

// `wanted` where it fits the work area of every monitor of the display, else
// what fits, never below `minimum`. Compositors leave part of a window larger
// than its monitor off screen, KWin its top edge, where a frameless window
// draws its own title bar. A client learns which monitor its window opens on
// only once the window is shown (under Wayland not even then before it is
// placed), so the smallest work area is the one that counts. Sizes are in
// the display's logical pixels, as GTK sizes windows. With no monitor known,
// `wanted` stands.
WindowSize first_size(GdkDisplay* display, WindowSize wanted, WindowSize minimum);

}  // namespace shell
