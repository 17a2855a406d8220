/*
 * Finds whether GL on the default display is software-rendered. default_display_gl_renderer makes
 * a hidden 1x1 window and a GL context on it, then reads GL_RENDERER. is_software_gl_renderer
 * matches that name against known software rasterisers, and gl_renders_in_software caches the
 * verdict for the whole process.
 */
#include "shell/gl_renderer.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace shell {

namespace {

// Lower-cases byte by byte in ASCII so the renderer name matches whatever case the driver reports.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool is_software_gl_renderer(std::string_view renderer) {
  const std::string name = lower(renderer);
  constexpr std::array<std::string_view, 5> kSoftware{"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                      "lavapipe"};
  // Substring match, so "llvmpipe (LLVM 15.0.7, 256 bits)" counts as software.
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

std::optional<std::string> default_display_gl_renderer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  // A small window that is never shown: a GL context needs one to be made on.
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.width = 1;
  attributes.height = 1;
  GdkWindow* window = gdk_window_new(gdk_screen_get_root_window(gdk_display_get_default_screen(display)), &attributes,
                                     0);
  if (!window) return std::nullopt;
  std::optional<std::string> renderer;
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(window, &error);
  // A context that cannot be realised leaves renderer empty, and that is read as software.
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (name) renderer = name;
    gdk_gl_context_clear_current();
  }
  // Clears an error from either the create or the realize call.
  g_clear_error(&error);
  if (context) g_object_unref(context);
  gdk_window_destroy(window);
  return renderer;
}

bool gl_renders_in_software() {
  // The probe runs on the first call only; a missing renderer counts as software.
  static const bool software = [] {
    const std::optional<std::string> renderer = default_display_gl_renderer();
    return !renderer || is_software_gl_renderer(*renderer);
  }();
  return software;
}

}  // namespace shell
