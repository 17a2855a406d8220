#pragma once
// Absolute URLs as pages and release manifests write them, read the way a
// browser reads them where that decides whether a text is a URL at all, and
// turned into the exact address that HttpClient::get then requests. Callers
// judge the scheme and host of the same reading they download, so a check and
// its request never disagree about where a URL points.
#include <optional>
#include <string>
#include <string_view>

namespace nuvra::net {

struct WebUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty when the URL names none
  // The address to request, spaces written as %20. Empty for a URL without
  // an authority ("mailto:", "data:", "blob:"), which is never requested.
  std::string request_url;
};

// Leading and trailing control characters and spaces are dropped and tabs and
// line breaks removed first, as browsers do. Nothing when the text is no
// absolute URL.
std::optional<WebUrl> parse_web_url(std::string_view text);

}  // namespace nuvra::net
