// The window's icon list: scaled copies small enough for X11's _NET_WM_ICON.
#include "shell/window_icon.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Sizes = std::vector<std::pair<int, int>>;

struct IconList {
  GList* list;
  explicit IconList(GdkPixbuf* source) : list(shell::window_icon_list(source)) {}
  ~IconList() { g_list_free_full(list, g_object_unref); }
  Sizes sizes() const {
    Sizes out;
    for (GList* l = list; l; l = l->next)
      out.emplace_back(gdk_pixbuf_get_width(GDK_PIXBUF(l->data)), gdk_pixbuf_get_height(GDK_PIXBUF(l->data)));
    return out;
  }
  std::size_t cards() const {
    std::size_t n = 0;
    for (const auto& [w, h] : sizes()) n += 2 + static_cast<std::size_t>(w) * h;
    return n;
  }
};

GdkPixbuf* solid(int width, int height, guint32 rgba) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(p, rgba);
  return p;
}

TEST(WindowIcon, TheShippedIconFitsTheX11Limit) {
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(NUVRA_ICON_PNG, &error);
  ASSERT_NE(icon, nullptr) << (error ? error->message : "");
  // Alone it is over the limit: this is why the window needs the list.
  EXPECT_GT(2u + static_cast<std::size_t>(gdk_pixbuf_get_width(icon)) * gdk_pixbuf_get_height(icon),
            shell::kMaxWindowIconCards);
  IconList list(icon);
  EXPECT_EQ(list.sizes(), (Sizes{{256, 256}, {128, 128}, {64, 64}, {48, 48}, {32, 32}, {16, 16}}));
  EXPECT_LE(list.cards(), shell::kMaxWindowIconCards);
  g_object_unref(icon);
}

TEST(WindowIcon, SizesForSources) {
  struct Case {
    int width, height;
    Sizes want;
  };
  const Case cases[] = {
      {1024, 1024, {{256, 256}, {128, 128}, {64, 64}, {48, 48}, {32, 32}, {16, 16}}},
      {256, 256, {{256, 256}, {128, 128}, {64, 64}, {48, 48}, {32, 32}, {16, 16}}},
      {100, 100, {{100, 100}, {64, 64}, {48, 48}, {32, 32}, {16, 16}}},  // never enlarged
      {48, 48, {{48, 48}, {32, 32}, {16, 16}}},
      {10, 10, {{10, 10}}},
      {512, 256, {{256, 128}, {128, 64}, {64, 32}, {48, 24}, {32, 16}, {16, 8}}},  // the longer side
  };
  for (const auto& c : cases) {
    GdkPixbuf* source = solid(c.width, c.height, 0x336699ffu);
    IconList list(source);
    EXPECT_EQ(list.sizes(), c.want) << c.width << " x " << c.height;
    g_object_unref(source);
  }
  EXPECT_EQ(shell::window_icon_list(nullptr), nullptr);
}

TEST(WindowIcon, CopiesKeepTheColours) {
  GdkPixbuf* source = solid(512, 512, 0x336699c0u);
  IconList list(source);
  for (GList* l = list.list; l; l = l->next) {
    auto* p = GDK_PIXBUF(l->data);
    const guchar* px = gdk_pixbuf_read_pixels(p);
    const int mid = gdk_pixbuf_get_height(p) / 2 * gdk_pixbuf_get_rowstride(p) +
                    gdk_pixbuf_get_width(p) / 2 * gdk_pixbuf_get_n_channels(p);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(p), 4);
    EXPECT_EQ((std::vector<int>{px[mid], px[mid + 1], px[mid + 2], px[mid + 3]}),
              (std::vector<int>{0x33, 0x66, 0x99, 0xc0}));
  }
  g_object_unref(source);
}

}  // namespace
