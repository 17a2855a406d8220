/*
 * Produces the page bridge script by filling the embedded template's placeholders with JavaScript
 * string literals in one left-to-right scan. The same bridge is built twice: once carrying the
 * token, for the origins of token_origin_patterns, and once with an empty token, for every other
 * document.
 */
#include "app/bridge_script.h"

#include <array>
#include <nlohmann/json.hpp>

#ifndef NUVRA_VERSION
#error "NUVRA_VERSION must be defined by the build"
#endif

// bridge_template views these bytes with the given size, so the template needs no terminating NUL.
extern "C" const unsigned char nuvra_bridge_js[];
extern "C" const unsigned long nuvra_bridge_js_size;

namespace nuvra {
namespace {

constexpr std::string_view kTokenPlaceholder = "__NUVRA_MUSIC_TOKEN__";
constexpr std::string_view kVersionPlaceholder = "__NUVRA_MUSIC_VERSION__";
constexpr std::string_view kApiRootPlaceholder = "__NUVRA_MUSIC_API_ROOT__";
// The scan stops only at this shared prefix, then checks which whole placeholder follows.
constexpr std::string_view kPlaceholderStart = "__NUVRA_MUSIC_";

}  // namespace

std::string_view bridge_version() { return NUVRA_VERSION; }

std::string_view bridge_template() { return {reinterpret_cast<const char*>(nuvra_bridge_js), nuvra_bridge_js_size}; }

std::string js_string_literal(std::string_view text) {
  // Non-ASCII stays as raw UTF-8, and invalid bytes become U+FFFD instead of throwing.
  const std::string json =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // JSON allows the two line separators raw; older script engines do not.
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // These are the three-byte UTF-8 forms of U+2028 and U+2029. Adding 2 here, plus the loop's
    // ++i, skips the whole sequence.
    if (json.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (json.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

std::string fill_bridge_template(std::string_view script_template, std::string_view token, std::string_view version,
                                 std::string_view api_root) {
  // Each value is encoded once, quotes included, before the scan starts.
  const std::array<std::pair<std::string_view, std::string>, 3> replacements = {{
      {kTokenPlaceholder, js_string_literal(token)},
      {kVersionPlaceholder, js_string_literal(version)},
      {kApiRootPlaceholder, js_string_literal(api_root)},
  }};
  std::string out;
  out.reserve(script_template.size() + token.size() + 64);
  std::size_t pos = 0;
  while (pos < script_template.size()) {
    const std::size_t hit = script_template.find(kPlaceholderStart, pos);
    if (hit == std::string_view::npos) break;
    out.append(script_template.substr(pos, hit - pos));
    bool replaced = false;
    for (const auto& [placeholder, value] : replacements) {
      // An unknown name after the prefix falls through: one character is copied and the scan
      // resumes one past it. "__NUVRA_MUSIC_X__" therefore stays literal.
      if (script_template.substr(hit).starts_with(placeholder)) {
        out += value;
        pos = hit + placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += script_template[hit];
      pos = hit + 1;
    }
  }
  // This copies the tail after the last placeholder, or the whole template when the prefix never
  // occurs.
  out.append(script_template.substr(std::min(pos, script_template.size())));
  return out;
}

std::string default_api_root(const CommandOrigins& origins) { return "https://" + origins.service_host + "/"; }

std::string build_bridge_script(std::string_view token, std::string_view api_root) {
  return fill_bridge_template(bridge_template(), token, bridge_version(), api_root);
}

std::vector<std::string> token_origin_patterns(const CommandOrigins& origins) {
  std::vector<std::string> patterns;
  // Only the origin the command channel admits: the app scheme answers
  // under any host, and a page under another one must not get the token.
  if (!origins.app_origin.empty()) patterns.push_back(origins.app_origin + "/*");
  patterns.push_back("https://" + origins.service_host + "/*");
  return patterns;
}

std::vector<shell::UserScript> bridge_user_scripts(std::string_view token, const CommandOrigins& origins) {
  return bridge_user_scripts(token, origins, default_api_root(origins));
}

std::vector<shell::UserScript> bridge_user_scripts(std::string_view token, const CommandOrigins& origins,
                                                   std::string_view api_root) {
  const auto patterns = token_origin_patterns(origins);
  shell::UserScript with_token;
  with_token.source = build_bridge_script(token, api_root);
  with_token.allow_list = patterns;
  shell::UserScript without_token;
  // The empty-token copy is blocked exactly where the token copy is allowed, so each document gets
  // one bridge.
  without_token.source = build_bridge_script("", api_root);
  without_token.block_list = patterns;
  return {std::move(with_token), std::move(without_token)};
}

}  // namespace nuvra
