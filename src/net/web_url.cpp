/*
 * Reads a text as an absolute URL through libcurl's URL API. The text is first trimmed of leading
 * and trailing bytes at or below 0x20 and stripped of tabs and line breaks, then given to curl
 * with unknown schemes and spaces allowed. When curl refuses it, a text that still starts with a
 * scheme outside the five authority schemes, and not followed by "//", is kept as a URL with only
 * its scheme. Otherwise spaces in the user, password, path, query and fragment become %20, and the
 * lowered scheme and host plus curl's rebuilt URL form the result.
 */
#include "net/web_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/ascii_text.h"

namespace nuvra::net {
namespace {

// Frees the handle with curl_url_cleanup, so every early return of parse_web_url releases it.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Copies a part out of curl's allocation and frees that allocation; an absent part and a curl
// error both give nothing.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::string text(raw);
  curl_free(raw);
  return text;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme before the first ":", when the text begins with one.
std::optional<std::string> leading_scheme(std::string_view text) {
  const auto colon = text.find(':');
  // The scheme must be non-empty and start with a letter: "mailto:x" gives "mailto", while ":x"
  // and "1ab:x" give nothing.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  if (!valid) return std::nullopt;
  // Lowered so that "HTTPS:" still matches the authority schemes below.
  return ascii::lower(scheme);
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  // A NUL cannot reach the parser or the request line.
  if (cleaned.find('\0') != std::string::npos) return std::nullopt;

  Url u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, cleaned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) !=
      CURLUE_OK) {
    // Browsers read "mailto:x", "data:..." or "blob:https://..." as URLs of
    // their scheme (which no caller allows); curl wants an authority.
    const auto scheme = leading_scheme(cleaned);
    static constexpr std::array<std::string_view, 5> kWithAuthority = {"http", "https", "ws", "wss", "ftp"};
    if (!scheme || std::find(kWithAuthority.begin(), kWithAuthority.end(), *scheme) != kWithAuthority.end() ||
        std::string_view(cleaned).substr(scheme->size() + 1).starts_with("//"))
      return std::nullopt;
    return WebUrl{*scheme, "", ""};
  }

  // Spaces are allowed where browsers allow them and sent as %20, as they do.
  static constexpr std::array<CURLUPart, 5> kEncodedParts = {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_PATH,
                                                             CURLUPART_QUERY, CURLUPART_FRAGMENT};
  // Only parts that contain a space are rewritten, e.g. path "/a b" becomes "/a%20b". Each
  // rewritten part is set back with no flags, and a refusal drops the whole URL.
  for (const CURLUPart part : kEncodedParts) {
    auto value = url_part(u.get(), part);
    if (!value || value->find(' ') == std::string::npos) continue;
    std::string encoded;
    for (char c : *value) {
      if (c == ' ') encoded += "%20";
      else encoded.push_back(c);
    }
    if (curl_url_set(u.get(), part, encoded.c_str(), 0) != CURLUE_OK) return std::nullopt;
  }

  WebUrl out;
  out.scheme = ascii::lower(url_part(u.get(), CURLUPART_SCHEME).value_or(""));
  out.host = ascii::lower(url_part(u.get(), CURLUPART_HOST).value_or(""));
  // Read after the rewrites, so request_url carries the %20 forms. Scheme and host fall back to
  // empty when curl reports none.
  auto full = url_part(u.get(), CURLUPART_URL);
  if (!full) return std::nullopt;
  out.request_url = std::move(*full);
  return out;
}

}  // namespace nuvra::net
