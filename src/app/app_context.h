#pragma once
// The application context: everything about this application that is fixed
// when the executable is built. Built once on the start-up thread, read-only
// afterwards.

#include <optional>
#include <string>
#include <vector>

#include "shell/asset_table.h"

namespace nuvra {

struct SemVer {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string pre_release;     // empty: none
  std::string build_metadata;  // empty: none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" (semver 2.0.0); nothing when malformed.
std::optional<SemVer> parse_semver(const std::string& text);

struct Identity {
  std::string product_name;   // "NUVRA Music"
  std::string version;        // "1.0.5"
  SemVer semver;              // 1.0.5
  std::string identifier;     // "com.kelmora.nuvramusic.desktop"
  std::string authors;        // "KELMORA"
  std::string description;    // "NUVRA Music desktop client for Windows" (the product text, kept as is)
  std::string package_name;   // "nuvra-music"
};

struct Settings {
  // The file scheme serves the audio-cache folder of the data folder (named
  // relative to the data folder); the shell resolves it once setup knows
  // where the data folder is.
  bool file_scheme = true;
  std::string file_scheme_scope_subdir;  // "audio-cache"
  bool global_page_api = true;
};

struct RgbaIcon {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;  // width*height*4 bytes, rows top down, no padding
};

struct AppContext {
  Identity identity;
  Settings settings;
  std::optional<RgbaIcon> default_icon;  // nothing when the embedded icon did not decode
  const shell::AssetTable* assets = nullptr;
  // Permission tables are added by the command-permission module.
};

// Decodes a PNG (or any format GdkPixbuf reads) into straight RGBA; nothing on failure.
std::optional<RgbaIcon> decode_icon_rgba(const unsigned char* data, std::size_t size);

// Never fails: only the icon can be missing afterwards.
AppContext build_app_context(const shell::AssetTable& assets);

}  // namespace nuvra
