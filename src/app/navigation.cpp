#include "app/navigation.h"

#include <glib.h>

#include <algorithm>
#include <array>

#include "common/ascii_text.h"
#include "shell/opener_schemes.h"

namespace nuvra {
namespace {

// The engine hands us canonical URLs. Text it could never produce is where
// parsers disagree: GUri reads "https://evil.example\@good.example/" as a
// user name on good.example, while a browser reads the back-slash as a
// slash and goes to evil.example.
bool has_foreign_characters(std::string_view url) {
  return std::any_of(url.begin(), url.end(), [](unsigned char c) { return c == '\\' || c <= 0x20 || c == 0x7f; });
}

bool is_always_shown_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 5> kSchemes = {kAppScheme, "asset", "about", "blob", "data"};
  return std::find(kSchemes.begin(), kSchemes.end(), scheme) != kSchemes.end();
}

}  // namespace

std::optional<NormalisedUrl> normalise_url(std::string_view url) {
  if (url.empty() || has_foreign_characters(url)) return std::nullopt;
  const std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  NormalisedUrl out;
  out.scheme = ascii::lower(g_uri_get_scheme(uri));
  // GUri already gives international names in their ASCII form and keeps
  // the port apart; it leaves the case alone.
  if (const char* host = g_uri_get_host(uri)) out.host = ascii::lower(host);
  g_uri_unref(uri);
  return out;
}

bool is_allowed_navigation(const NormalisedUrl& url, const AllowedHosts& hosts) {
  if (is_always_shown_scheme(url.scheme)) return true;
  // A host-less address must not match an entry left empty by a build.
  if (url.scheme != "https" || url.host.empty()) return false;
  return url.host == hosts.service || url.host == hosts.community || url.host == hosts.store_community ||
         url.host == hosts.store;
}

RefusedUrl refused_url_action(std::string_view url) {
  const auto parsed = normalise_url(url);
  if (!parsed) return RefusedUrl::drop;
  const std::string& s = parsed->scheme;
  if (shell::is_opener_scheme(s)) return RefusedUrl::open_externally;
  return RefusedUrl::drop;
}

namespace {

// The scheme in lower case, or "" when the text starts with none. Read
// without g_uri_peek_scheme: that one interns every scheme it is shown for
// the life of the process, and a page can make up any number of them.
std::string scheme_of(std::string_view url) {
  const std::string text(url);
  char* scheme = g_uri_parse_scheme(text.c_str());
  std::string out = scheme ? ascii::lower(scheme) : std::string();
  g_free(scheme);
  return out;
}

bool admitted(std::string_view url, const AllowedHosts& hosts) {
  // The always-shown schemes are admitted whatever follows them, also when
  // the rest would not parse (a data: address may carry raw markup).
  if (is_always_shown_scheme(scheme_of(url))) return true;
  const auto parsed = normalise_url(url);
  return parsed && is_allowed_navigation(*parsed, hosts);
}

bool is_mail_or_telephone(std::string_view url) {
  const std::string scheme = scheme_of(url);
  return scheme == "mailto" || scheme == "tel";
}

void send_away(std::string_view url, bool user_gesture, const NavigationEffects& effects) {
  if (!user_gesture && is_mail_or_telephone(url)) return;
  if (refused_url_action(url) == RefusedUrl::open_externally && effects.open_externally) {
    effects.open_externally(std::string(url));
  }
}

}  // namespace

bool handle_navigation(std::string_view url, const NavigationRequest& request, const AllowedHosts& hosts,
                       const NavigationEffects& effects) {
  if (request.frame == FrameKind::sub) return true;
  if (admitted(url, hosts)) return true;
  if (!request.has_body) send_away(url, request.user_gesture, effects);
  return false;
}

void handle_new_window(std::string_view url, const NavigationRequest& request, const AllowedHosts& hosts,
                       const NavigationEffects& effects) {
  if (admitted(url, hosts)) {
    if (effects.load_in_main) effects.load_in_main(std::string(url));
    return;
  }
  if (!request.has_body) send_away(url, request.user_gesture, effects);
}

}  // namespace nuvra
