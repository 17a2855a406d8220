#pragma once
// The icon list a window hands to the window manager. X11 carries a window's
// icons in one property (_NET_WM_ICON), and GTK silently drops the whole list
// when it would exceed 262,144 CARD32s, which a single 512 x 512 image
// already does. So the window gets scaled copies at the usual sizes.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>

namespace shell {

// The most CARD32s GTK puts into _NET_WM_ICON: a width and a height, then
// one per pixel, for every image of the list.
inline constexpr std::size_t kMaxWindowIconCards = 262144;

// Copies of source whose longer side is 256, 128, 64, 48, 32 and 16 pixels,
// largest first, leaving out those larger than source; a source of at most
// 256 pixels and of none of these sizes leads the list itself. A new list of
// new references (free with g_list_free_full(list, g_object_unref)); null
// for a null source.
GList* window_icon_list(GdkPixbuf* source);

}  // namespace shell
