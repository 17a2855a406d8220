/*
 * Builds a window's icon list from one pixbuf, largest first: each listed size up to the source's
 * longer side gets a scaled copy, or the source itself on an exact match, and a source of an
 * in-between size up to 256 leads the list unscaled.
 */
#include "shell/window_icon.h"

#include <algorithm>
#include <array>

namespace shell {

GList* window_icon_list(GdkPixbuf* source) {
  if (source == nullptr) return nullptr;
  static constexpr std::array<int, 6> kSizes = {256, 128, 64, 48, 32, 16};
  const int width = gdk_pixbuf_get_width(source);
  const int height = gdk_pixbuf_get_height(source);
  const int longer = std::max(width, height);
  GList* list = nullptr;
  // A source of a size between the listed ones leads the list as it is.
  if (longer <= kSizes.front() && std::find(kSizes.begin(), kSizes.end(), longer) == kSizes.end())
    list = g_list_append(list, g_object_ref(source));
  for (const int size : kSizes) {
    if (size > longer) continue;
    // Keeps the aspect ratio in integers: 100 x 50 at size 64 gives 64 x 32.
    GdkPixbuf* copy = size == longer ? GDK_PIXBUF(g_object_ref(source))
                                     : gdk_pixbuf_scale_simple(source, std::max(1, width * size / longer),
                                                               std::max(1, height * size / longer), GDK_INTERP_HYPER);
    if (copy != nullptr) list = g_list_append(list, copy);
  }
  return list;
}

}  // namespace shell
