#pragma once
// The label of the player's one window. Only commands from this window are
// served, and only its close request hides instead of closing.
#include <string_view>

namespace nuvra {

inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace nuvra
