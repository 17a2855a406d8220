#pragma once
// The desktop bridge script: the JavaScript that every document of the main
// window runs at document start, filled in with the saved session token, the
// version and the service's API root.
#include <string>
#include <string_view>
#include <vector>

#include "app/permissions.h"
#include "shell/window.h"

namespace nuvra {

// The global under which the shell's page API (invoke, convertFileSrc) must
// be published for the bridge to find it.
inline constexpr std::string_view kPageApiGlobal = "__NUVRA_SHELL__";

// The version the bridge reports.
std::string_view bridge_version();

// The embedded template, placeholders still in place.
std::string_view bridge_template();

// A JavaScript string literal for text (JSON encoding; bytes that are not
// UTF-8 become U+FFFD, U+2028 and U+2029 are escaped). Never throws.
std::string js_string_literal(std::string_view text);

// Replaces __NUVRA_MUSIC_TOKEN__, __NUVRA_MUSIC_VERSION__ and
// __NUVRA_MUSIC_API_ROOT__ in one pass: text put in by one replacement is
// never looked at again.
std::string fill_bridge_template(std::string_view script_template, std::string_view token, std::string_view version,
                                 std::string_view api_root);

// The service's API root of this build: "https://<service host>/".
std::string default_api_root(const CommandOrigins& origins);

// The bridge script for one token.
std::string build_bridge_script(std::string_view token, std::string_view api_root);

// The URL patterns of the documents that may see the saved token: the app
// scheme's pages under its own host ("nuvramusic://localhost/") and https
// pages of the service host.
std::vector<std::string> token_origin_patterns(const CommandOrigins& origins);

// What to inject into the main window: the bridge carrying the token for the
// documents of token_origin_patterns, and the same bridge with an empty token
// for every other document. Build it again with the new token after
// set_session_token and replace the window's user scripts, so that documents
// loaded later see the token the page last handed over.
std::vector<shell::UserScript> bridge_user_scripts(std::string_view token, const CommandOrigins& origins,
                                                   std::string_view api_root);
std::vector<shell::UserScript> bridge_user_scripts(std::string_view token, const CommandOrigins& origins);

}  // namespace nuvra
