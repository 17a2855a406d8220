#include "app/app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <utility>
#include <cstring>

extern "C" const unsigned char nuvra_icon_png[];
extern "C" const unsigned long nuvra_icon_png_size;

namespace nuvra {
namespace {

// Rows the loader reported as decoded. A truncated image can still "load"
// without an error (the missing rows stay blank), so completeness is judged
// by whether every row was delivered.
struct DecodedRows {
  std::vector<std::pair<int, int>> spans;  // [first, last) row ranges

  bool cover(int height) const {
    std::vector<bool> rows(static_cast<std::size_t>(height), false);
    for (const auto& [first, last] : spans)
      for (int y = std::max(first, 0); y < std::min(last, height); ++y) rows[static_cast<std::size_t>(y)] = true;
    return std::all_of(rows.begin(), rows.end(), [](bool r) { return r; });
  }
};

void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer data) {
  static_cast<DecodedRows*>(data)->spans.emplace_back(y, y + height);
}

}  // namespace

std::optional<RgbaIcon> decode_icon_rgba(const unsigned char* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  DecodedRows decoded_rows;
  g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &decoded_rows);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, data, size, &error);
  g_clear_error(&error);
  // close must run whatever write said, or the loader complains when freed.
  const bool closed = gdk_pixbuf_loader_close(loader, &error);
  g_clear_error(&error);
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<RgbaIcon> icon;
  if (decoded != nullptr && gdk_pixbuf_get_colorspace(decoded) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(decoded) == 8 && decoded_rows.cover(gdk_pixbuf_get_height(decoded))) {
    // add_alpha gives a new pixbuf with an opaque alpha channel where there was none.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                        : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    if (rgba != nullptr && gdk_pixbuf_get_n_channels(rgba) == 4) {
      const int width = gdk_pixbuf_get_width(rgba);
      const int height = gdk_pixbuf_get_height(rgba);
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      RgbaIcon out;
      out.width = width;
      out.height = height;
      out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
      for (int y = 0; y < height; ++y)
        std::memcpy(out.rgba.data() + static_cast<std::size_t>(y) * width * 4,
                    pixels + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 4);
      icon = std::move(out);
    }
    if (rgba != nullptr) g_object_unref(rgba);
  }
  g_object_unref(loader);
  return icon;
}

AppContext build_app_context(const shell::AssetTable& assets) {
  AppContext context;
  context.default_icon = decode_icon_rgba(nuvra_icon_png, nuvra_icon_png_size);

  Identity& id = context.identity;
  id.product_name = NUVRA_PRODUCT_NAME;
  id.version = NUVRA_VERSION;
  id.identifier = NUVRA_IDENTIFIER;
  id.authors = "KELMORA";
  id.description = "NUVRA Music desktop client for Windows";
  id.package_name = "nuvra-music";

  context.assets = &assets;
  return context;
}

}  // namespace nuvra
