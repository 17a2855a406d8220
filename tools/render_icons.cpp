// render_icons <source.png> <out dir> <name> <size>...
//
// Writes <out dir>/<size>x<size>/apps/<name>.png for every size: the square
// source scaled down (or up) to the size, the hicolor theme's layout. Each
// file is written beside its final name and renamed into place, so an
// interrupted build never leaves a cut-off image under the real name.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Prints the message to standard error and returns 1, which main hands back as its exit status.
int fail(const std::string& message) {
  std::fprintf(stderr, "render_icons: %s\n", message.c_str());
  return 1;
}

// Accepts only a whole decimal number from 1 to 4096. Trailing text such as "64px" leaves end
// short of the text's end and fails, as does a negative or overflowing value.
bool parse_size(std::string_view text, int& size) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  return ec == std::errc() && end == text.data() + text.size() && size >= 1 && size <= 4096;
}

}  // namespace

int main(int argc, char** argv) {
  // Needs the source, the output folder, the name and at least one size.
  if (argc < 5) return fail("usage: render_icons <source.png> <out dir> <name> <size>...");
  const std::filesystem::path out_dir = argv[2];
  const std::string name = argv[3];
  std::vector<int> sizes;
  for (int i = 4; i < argc; ++i) {
    int size = 0;
    // Every size is checked before the source is read, so a bad argument writes nothing.
    if (!parse_size(argv[i], size)) return fail(std::string("not an icon size: ") + argv[i]);
    sizes.push_back(size);
  }

  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (source == nullptr) {
    const std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(std::string("cannot read ") + argv[1] + ": " + text);
  }
  const int width = gdk_pixbuf_get_width(source);
  const int height = gdk_pixbuf_get_height(source);
  // Width and height must match, so comparing a size with the width alone below is enough.
  if (width != height) {
    g_object_unref(source);
    return fail(std::string(argv[1]) + " is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels; an application icon must be square");
  }

  int status = 0;
  // The loop stops at the first failure; icons already written for earlier sizes stay.
  for (const int size : sizes) {
    const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path dir = out_dir / dimension / "apps";
    const std::filesystem::path target = dir / (name + ".png");
    const std::filesystem::path partial = dir / (name + ".png.part");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      status = fail("cannot create " + dir.string() + ": " + ec.message());
      break;
    }
    // At the source's own size it takes a second reference instead of scaling, so the single unref
    // below balances both branches.
    GdkPixbuf* scaled = size == width ? GDK_PIXBUF(g_object_ref(source))
                                      : gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    if (scaled == nullptr) {
      status = fail("cannot scale the icon to " + dimension);
      break;
    }
    // Saved under the .part name first and then renamed over the target.
    const gboolean saved = gdk_pixbuf_save(scaled, partial.c_str(), "png", &error, nullptr);
    g_object_unref(scaled);
    if (!saved) {
      status = fail("cannot write " + partial.string() + ": " + (error ? error->message : "unknown error"));
      g_clear_error(&error);
      // Removes the half-written file, so no partial image is left behind.
      g_remove(partial.c_str());
      break;
    }
    std::filesystem::rename(partial, target, ec);
    if (ec) {
      status = fail("cannot rename " + partial.string() + ": " + ec.message());
      g_remove(partial.c_str());
      break;
    }
  }
  // Reached after every loop exit, so the source is released whether or not a size failed.
  g_object_unref(source);
  return status;
}
