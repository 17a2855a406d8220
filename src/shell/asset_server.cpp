/*
 * Maps an app-scheme request path to a file in the packed asset table. The path is percent-decoded
 * and loses one trailing and one leading slash, then a fixed list of keys is tried, ending with
 * the root index page. The first hit is decompressed and typed by the requested path.
 */
#include "shell/asset_server.h"

#include <glib.h>

#include <memory>

#include "shell/content_type.h"

namespace shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes; a "%" not followed by two hex digits stays as it is.
// Invalid UTF-8 in the result is replaced with U+FFFD.
std::string percent_decode_lossy(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A "%" needs two more characters after it: "%2F" becomes "/", while "%zz" or a "%4" at the
    // very end is copied through unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(in[i]);
  }
  if (g_utf8_validate_len(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())),
                                                  &g_free);
  return std::string(valid.get());
}

}  // namespace

ServedAsset serve_app_path(const AssetTable& table, std::string_view request_path) {
  // For "/docs/" this leaves "/docs", and the code below turns it into "docs"; a bare "/" becomes
  // empty and so maps to "index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // Tried in order: for "docs" these are "/docs", "/docs.html", "/docs/index.html" and finally
  // "/index.html". Any unknown path therefore gets the root page with status 200, and only a table
  // without that page answers 404.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    const AssetEntry* entry = find_entry(table, key);
    if (entry == nullptr) continue;
    std::optional<std::string> body = decompress_asset(*entry);
    // A damaged first hit answers 500 without trying the later candidates.
    if (!body) return {500, {}, {}};
    // The type follows the requested path, not the key that answered it.
    std::string type = app_content_type(path, *body);
    return {200, std::move(type), std::move(*body)};
  }
  return {404, {}, {}};
}

}  // namespace shell
