/*
 * Title-bar commands for the frameless window: each checks that the calling window's label is
 * exactly the main label, runs its action only then, and answers success with null or failure
 * "window_not_allowed".
 */
#include "app/window_commands.h"

#include "app/permissions.h"
#include "shell/window.h"

namespace nuvra {

std::optional<std::string> ensure_main_window(std::string_view label) {
  // Exact comparison: a label such as "Main" or an empty one is refused.
  if (label == kMainWindowLabel) return std::nullopt;
  return std::string("window_not_allowed");
}

namespace {

template <typename Op>
CommandResult on_main_window(shell::Window& window, Op&& op) {
  if (auto error = ensure_main_window(window.label())) return CommandResult::failure(*error);
  op();
  return CommandResult::success(nullptr);
}

}  // namespace

CommandResult window_start_drag(shell::Window& window) {
  return on_main_window(window, [&] { window.start_drag(); });
}

CommandResult window_minimize(shell::Window& window) {
  return on_main_window(window, [&] { window.minimize(); });
}

CommandResult window_toggle_maximize(shell::Window& window) {
  return on_main_window(window, [&] { window.toggle_maximize(); });
}

CommandResult window_close(shell::Window& window, const std::function<void(shell::Window&)>& hide) {
  return on_main_window(window, [&] {
    // An empty std::function, the default, tests false, so the plain hide is used.
    if (hide) {
      hide(window);
    } else {
      window.hide();
    }
  });
}

}  // namespace nuvra
