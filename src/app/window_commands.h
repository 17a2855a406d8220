#pragma once
// The page's title bar drives the frameless main window through these
// commands; only the main window may be driven.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_result.h"

namespace shell {
class Window;
}

namespace nuvra {

// Nothing when label is exactly "main", else "window_not_allowed".
std::optional<std::string> ensure_main_window(std::string_view label);

CommandResult window_start_drag(shell::Window& window);
CommandResult window_minimize(shell::Window& window);
CommandResult window_toggle_maximize(shell::Window& window);
// Hides the window (the program keeps running in the tray). `hide`, when
// given, replaces the plain hide (for a desktop without a tray host).
CommandResult window_close(shell::Window& window, const std::function<void(shell::Window&)>& hide = {});

}  // namespace nuvra
