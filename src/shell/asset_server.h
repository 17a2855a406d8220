#pragma once
// Answers app-scheme requests from the packed asset table.

#include <string>
#include <string_view>

#include "shell/asset_table.h"

namespace shell {

struct ServedAsset {
  int status;                // 200, 404 (nothing after the fallbacks) or 500 (damaged stream)
  std::string content_type;  // empty unless status is 200
  std::string body;
};

// request_path: the path of the request URI, still percent-encoded, without
// query or fragment (e.g. webkit_uri_scheme_request_get_path()).
ServedAsset serve_app_path(const AssetTable& table, std::string_view request_path);

}  // namespace shell
