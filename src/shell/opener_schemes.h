#pragma once
// The schemes whose addresses the system opener hands to the user's default
// program: web, mail and telephone. The link-click script, the opener itself
// and the application's navigation policy all read this one list.
#include <algorithm>
#include <array>
#include <string_view>

namespace shell {

// In lower case.
inline constexpr std::array<std::string_view, 4> kOpenerSchemes = {"http", "https", "mailto", "tel"};

// True when scheme, already in lower case, is one of them.
inline bool is_opener_scheme(std::string_view scheme) {
  return std::find(kOpenerSchemes.begin(), kOpenerSchemes.end(), scheme) != kOpenerSchemes.end();
}

}  // namespace shell
