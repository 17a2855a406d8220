#include "app/app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <cstring>
#include <stdexcept>

extern "C" const unsigned char nuvra_icon_png[];
extern "C" const unsigned long nuvra_icon_png_size;

namespace nuvra {
namespace {

bool parse_component(std::string_view s, unsigned& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
      if (c < '0' || c > '9') numeric = false;
    }
    if (numeric_no_leading_zero && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(const std::string& text) {
  std::string_view s = text;
  SemVer v;
  if (const std::size_t plus = s.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(s.substr(plus + 1), false)) return std::nullopt;
    v.build_metadata = std::string(s.substr(plus + 1));
    s = s.substr(0, plus);
  }
  if (const std::size_t dash = s.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(s.substr(dash + 1), true)) return std::nullopt;
    v.pre_release = std::string(s.substr(dash + 1));
    s = s.substr(0, dash);
  }
  const std::size_t d1 = s.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const std::size_t d2 = s.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_component(s.substr(0, d1), v.major) || !parse_component(s.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_component(s.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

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
  context.settings.file_scheme = true;
  context.settings.file_scheme_scope_subdir = "audio-cache";
  context.settings.global_page_api = true;

  context.default_icon = decode_icon_rgba(nuvra_icon_png, nuvra_icon_png_size);

  Identity& id = context.identity;
  id.product_name = NUVRA_PRODUCT_NAME;
  id.version = NUVRA_VERSION;
  const std::optional<SemVer> semver = parse_semver(id.version);
  // A constant of the build: failing here is a broken build, and the
  // start-up thread ends the process.
  if (!semver) throw std::logic_error("invalid built-in version");
  id.semver = *semver;
  id.identifier = NUVRA_IDENTIFIER;
  id.authors = "KELMORA";
  id.description = "NUVRA Music desktop client for Windows";
  id.package_name = "nuvra-music";

  context.assets = &assets;
  return context;
}

}  // namespace nuvra
