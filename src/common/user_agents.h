#pragma once
// Every user agent this client sends. The stream downloads and the web view
// name the desktop's engine with one word; the updater names the product and
// this build's version.
#include <string>
#include <string_view>

namespace nuvra {

// The word for this desktop's engine in the stream and web-view user agents.
inline constexpr std::string_view kDesktopWord = "WebKitGTK";

// "NUVRA-Music-<word>/1.0 Windows": the version stays 1.0 whatever the build.
inline std::string stream_user_agent(std::string_view desktop_word) {
  return "NUVRA-Music-" + std::string(desktop_word) + "/1.0 Windows";
}

// "NUVRA-Music-<word>/<version> Windows".
inline std::string web_view_user_agent(std::string_view desktop_word, std::string_view version) {
  return "NUVRA-Music-" + std::string(desktop_word) + "/" + std::string(version) + " Windows";
}

// "NUVRA Music/<this build's version>".
inline std::string updater_user_agent() { return "NUVRA Music/" NUVRA_VERSION; }

}  // namespace nuvra
