// The application context: identity, version and the default window icon.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_context.h"

namespace {

// Reads the whole file in binary mode, byte for byte.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The icon's pixels as libpng reads them, independently of GdkPixbuf.
std::vector<unsigned char> png_rgba(const std::string& png, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  // Setting the format after begin_read makes libpng convert whatever the file holds to 8-bit
  // RGBA, so PNG_IMAGE_SIZE gives width * height * 4 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows of width * 4 bytes, the same layout as the context's rgba.
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return pixels;
}

TEST(AppContext, IdentityAndAssets) {
  // One asset entry is enough: the test checks only that the context keeps the table's address.
  const shell::AssetEntry entry{"/index.html", nullptr, 0, 0};
  const shell::AssetTable table{&entry, 1, nullptr, 0};
  const nuvra::AppContext ctx = nuvra::build_app_context(table);
  EXPECT_EQ(ctx.identity.product_name, "NUVRA Music");
  EXPECT_EQ(ctx.identity.version, "1.0.5");
  EXPECT_EQ(ctx.identity.identifier, "com.kelmora.nuvramusic.desktop");
  EXPECT_EQ(ctx.identity.authors, "KELMORA");
  EXPECT_EQ(ctx.identity.package_name, "nuvra-music");
  EXPECT_EQ(ctx.assets, &table);
}

TEST(AppContext, DefaultIconIsTheEmbeddedPngAsRgba) {
  // An empty asset table, yet the icon must be present, so it comes from the embedded PNG and not
  // from the assets.
  const shell::AssetTable table{nullptr, 0, nullptr, 0};
  const nuvra::AppContext ctx = nuvra::build_app_context(table);
  ASSERT_TRUE(ctx.default_icon.has_value());
  int width = 0;
  int height = 0;
  // Decoding the same file with libpng gives reference pixels that the context's decoder must
  // match byte for byte.
  const std::vector<unsigned char> expected = png_rgba(read_file(NUVRA_ICON_PNG), width, height);
  EXPECT_EQ(ctx.default_icon->width, 512);
  EXPECT_EQ(ctx.default_icon->height, 512);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 512);
  ASSERT_EQ(ctx.default_icon->rgba.size(), 512u * 512u * 4u);
  EXPECT_TRUE(ctx.default_icon->rgba == expected);
}

TEST(AppContext, IconDecodeFailureLeavesNoIcon) {
  const std::string png = read_file(NUVRA_ICON_PNG);
  // Three kinds of bad input: the first third of the file, a copy with every seventh byte from
  // offset 100 flipped by XOR, and text that is no image.
  const std::string truncated = png.substr(0, png.size() / 3);
  std::string damaged = png;
  for (std::size_t i = 100; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
  const std::string not_an_image = "definitely not an image";
  for (const std::string* bytes : std::vector<const std::string*>{&truncated, &damaged, &not_an_image}) {
    EXPECT_FALSE(
        nuvra::decode_icon_rgba(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()).has_value())
        << bytes->size();
  }
  // A null pointer with zero length must also give no icon.
  EXPECT_FALSE(nuvra::decode_icon_rgba(nullptr, 0).has_value());
}

TEST(AppContext, IconWithoutAlphaBecomesOpaqueRgba) {
  // A 2x1 RGB PNG: red, green.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGB;
  const unsigned char rgb[] = {255, 0, 0, 0, 255, 0};
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb, 0, nullptr));
  std::vector<unsigned char> png(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, rgb, 0, nullptr));
  const auto icon = nuvra::decode_icon_rgba(png.data(), size);
  ASSERT_TRUE(icon.has_value());
  // Each RGB pixel gains an alpha of 255: 2 pixels of 4 bytes make 8 bytes.
  EXPECT_EQ(icon->rgba, (std::vector<unsigned char>{255, 0, 0, 255, 0, 255, 0, 255}));
}

}  // namespace
