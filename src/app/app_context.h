#pragma once
// The application context: everything about this application that is fixed
// when the executable is built. Built once on the start-up thread, read-only
// afterwards.

#include <optional>
#include <string>
#include <vector>

#include "shell/asset_table.h"

namespace nuvra {

struct Identity {
  std::string product_name;  // "NUVRA Music"
  std::string version;       // "1.0.5"
  std::string identifier;    // "com.kelmora.nuvramusic.desktop"
  std::string authors;       // "KELMORA"
  std::string description;   // "NUVRA Music desktop client for Windows" (the product text, kept as is)
  std::string package_name;  // "nuvra-music"
};

struct RgbaIcon {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;  // width*height*4 bytes, rows top down, no padding
};

struct AppContext {
  Identity identity;
  std::optional<RgbaIcon> default_icon;  // nothing when the embedded icon did not decode
  const shell::AssetTable* assets = nullptr;
};

// Decodes a PNG (or any format GdkPixbuf reads) into straight RGBA; nothing on failure.
std::optional<RgbaIcon> decode_icon_rgba(const unsigned char* data, std::size_t size);

// Never fails: only the icon can be missing afterwards.
AppContext build_app_context(const shell::AssetTable& assets);

}  // namespace nuvra
