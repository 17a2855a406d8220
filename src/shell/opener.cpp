#include "shell/opener.h"

#include <curl/curl.h>
#include <gio/gio.h>

#include <memory>
#include <string_view>
#include <utility>

#include "common/ascii_text.h"
#include "shell/opener_schemes.h"
#include "shell/page_api.h"

extern "C" const unsigned char nuvra_opener_js[];
extern "C" const unsigned long nuvra_opener_js_size;

namespace shell {

namespace {

// A web address the browser could load: its host is a name or an address
// (no blanks, no characters a host cannot hold, a port in range). GLib's own
// check takes "https://exa mple.com/" as valid; curl's parser does not.
// Blanks elsewhere (path, query, fragment) the browser encodes itself.
bool has_loadable_host(std::string_view url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return false;
  const std::string text(url);
  return curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE) == CURLUE_OK;
}

}  // namespace

bool opener_accepts(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string scheme = nuvra::ascii::lower(url.substr(0, colon));
  for (auto s : kOpenerSchemes) {
    if (scheme != s) continue;
    // The opener's scope for web addresses is "http://*" and "https://*":
    // an address without an authority part is none of them.
    if (s == "http" || s == "https") return url.substr(colon + 1).starts_with("//") && has_loadable_host(url);
    return true;
  }
  return false;
}

std::optional<std::string> open_url(const std::string& url) {
  if (!opener_accepts(url)) return "Not allowed to open url " + url;
  // Must parse as an absolute URI; the text goes to GIO as one argument.
  GError* error = nullptr;
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &error)) {
    std::string text = error ? error->message : "invalid url";
    g_clear_error(&error);
    return text;
  }
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no program for this url";
    g_clear_error(&error);
    return text;
  }
  return std::nullopt;
}

namespace {

// The link-click script's schemes, as URL.protocol spells them: a
// JavaScript array of strings.
std::string opener_protocols_js() {
  std::string out = "[";
  for (auto s : kOpenerSchemes) out += (out.size() > 1 ? ", '" : "'") + std::string(s) + ":'";
  return out + "]";
}

}  // namespace

Plugin opener_plugin() {
  Plugin p;
  p.name = "opener";
  const std::pair<std::string_view, std::string> protocols[] = {{"__OPENER_PROTOCOLS__", opener_protocols_js()}};
  p.page_script = fill_script_template({reinterpret_cast<const char*>(nuvra_opener_js), nuvra_opener_js_size},
                                       protocols);
  p.handle = [](Application&, const std::string& command, Invocation& inv) {
    if (command != "open_url") return false;
    auto url = inv.string_arg("url");
    if (!url) {
      inv.reject("invalid args `url` for command `open_url`: expected a string");
      return true;
    }
    if (auto err = open_url(*url)) {
      inv.reject(*err);
    } else {
      inv.resolve(nullptr);
    }
    return true;
  };
  return p;
}

}  // namespace shell
