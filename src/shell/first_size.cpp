#include "shell/first_size.h"

#include <algorithm>

namespace shell {

WindowSize first_size(GdkDisplay* display, WindowSize wanted, WindowSize minimum) {
  WindowSize fits = wanted;
  const int monitors = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < monitors; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    // Where the desktop keeps panels, the work area leaves them out; under
    // Wayland it is the whole monitor.
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // A monitor whose size has not arrived yet tells nothing.
    if (area.width <= 0 || area.height <= 0) continue;
    fits.width = std::min(fits.width, area.width);
    fits.height = std::min(fits.height, area.height);
  }
  return {std::max(fits.width, minimum.width), std::max(fits.height, minimum.height)};
}

}  // namespace shell
