#pragma once
// Which GL the engine would draw with on this display. Without a GPU (Mesa's
// llvmpipe or softpipe, or no GL at all) the engine's accelerated
// compositing composites every animated frame on the CPU, which costs far
// more than painting the same frames without it.
//
// Runs on the GTK main thread, after gtk_init.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// True for the renderer names of software rasterisers (llvmpipe, softpipe,
// swrast and their "Software Rasterizer" kin); false for hardware ones.
bool is_software_gl_renderer(std::string_view renderer);

// The GL_RENDERER string of a GL context made on the default display, or
// nullopt when no GL context can be made there.
std::optional<std::string> default_display_gl_renderer();

// Whether GL on the default display is drawn in software (or missing).
// Probed once per process; later calls answer the first result.
bool gl_renders_in_software();

}  // namespace shell
