/*
 * Tests shell::is_software_gl_renderer. Mesa's llvmpipe, softpipe, swrast and "Software
 * Rasterizer" strings count as software in any letter case. Hardware drivers whose text merely
 * mentions LLVM, a virgl renderer, and the empty string do not.
 */
#include "shell/gl_renderer.h"

#include <gtest/gtest.h>

namespace {

TEST(GlRenderer, SoftwareRasterisersAreToldFromGpus) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)", true},
      {"Gallium 0.4 on softpipe", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa X11 swrast", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Mesa Intel(R) Iris(R) Xe Graphics)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_software_gl_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
