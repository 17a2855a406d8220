/*
 * Builds the tray icon and routes its menu, clicks and host changes to the handlers below, which
 * show the main window, start an update check in the page or end the program. Close requests on
 * the main window go through decide_close, which picks hiding, quitting or letting it close from
 * the quitting flag and whether a tray host shows the icon. The quitting flag is shared by
 * reference with every callback and must be set before the exit begins.
 */
#include "app/tray_handlers.h"

#include <memory>

#include "app/permissions.h"
#include "shell/application.h"
#include "shell/status_notifier.h"

namespace nuvra {
namespace {

// Owned here, on the main thread, from setup to the end of the process.
std::unique_ptr<shell::StatusNotifierItem>& tray_item() {
  // A function-local static: empty until create_tray succeeds, and kept until static destruction
  // at process end.
  static std::unique_ptr<shell::StatusNotifierItem> item;
  return item;
}

}  // namespace

std::optional<std::string> create_tray(shell::Application& app, std::atomic<bool>& quitting, const Identity& identity,
                                       const RgbaIcon& icon) {
  shell::StatusNotifierOptions options;
  // The host keys its per-application settings (e.g. "always show") on the id.
  options.id = identity.package_name;
  options.title = identity.product_name;
  options.tooltip = "NUVRA Music";
  options.icon_width = icon.width;
  options.icon_height = icon.height;
  options.icon_rgba = icon.rgba;
  options.menu = {
      shell::TrayMenuEntry::item("open", "Открыть NUVRA Music"),
      shell::TrayMenuEntry::separator(),
      shell::TrayMenuEntry::item("update", "Проверить обновления"),
      shell::TrayMenuEntry::separator(),
      shell::TrayMenuEntry::item("quit", "Выйти"),
  };
  // The callbacks hold app and quitting by reference, so both must live as long as the item, which
  // lasts to process end.
  options.on_menu_item = [&app, &quitting](const std::string& id, const shell::UserActivation& activation) {
    handle_tray_menu(app, quitting, id, activation);
  };
  options.on_activate = [&app](const shell::UserActivation& activation) { handle_tray_activate(app, activation); };
  options.on_host_changed = [&app](bool present) { handle_tray_host_changed(app, present); };
  std::string error;
  auto item = shell::StatusNotifierItem::create(std::move(options), &error);
  // On failure the slot stays empty, so tray_icon_visible() is false and closing the main window
  // ends the program.
  if (!item) return error;
  tray_item() = std::move(item);
  return std::nullopt;
}

bool tray_icon_visible() { return tray_item() && tray_item()->host_present(); }

void show_main_window(shell::Application& app, const shell::UserActivation& activation) {
  if (shell::Window* window = app.window(kMainWindowLabel)) window->show_and_focus(activation);
}

void handle_tray_menu(shell::Application& app, std::atomic<bool>& quitting, std::string_view id,
                      const shell::UserActivation& activation) {
  if (id == "open") {
    show_main_window(app, activation);
  } else if (id == "update") {
    show_main_window(app, activation);
    // Looked up again because show_main_window does nothing without a window; with none, no script
    // runs.
    if (shell::Window* window = app.window(kMainWindowLabel)) {
      window->evaluate_script(std::string(kTrayUpdateScript));
    }
  } else if (id == "quit") {
    quit_program(app, quitting);
  }
}

void quit_program(shell::Application& app, std::atomic<bool>& quitting) {
  // Set first, so that a close request caused by the exit goes through.
  quitting.store(true);
  app.exit(0);
}

void handle_tray_activate(shell::Application& app, const shell::UserActivation& activation) {
  show_main_window(app, activation);
}

void handle_tray_host_changed(shell::Application& app, bool present) {
  // A host that arrives needs nothing; when the last one goes, a hidden main window is shown again
  // so it can still be reached.
  if (present) return;
  shell::Window* window = app.window(kMainWindowLabel);
  if (window != nullptr && !window->is_visible()) show_main_window(app);
}

// For label "main" and close_requested: quitting true gives let_close whatever the tray; otherwise
// tray visible gives hide, no tray gives quit.
CloseOutcome decide_close(std::string_view label, shell::WindowEvent::Kind kind, bool quitting,
                          bool tray_icon_visible) {
  if (label != kMainWindowLabel || kind != shell::WindowEvent::Kind::close_requested) {
    return CloseOutcome::untouched;
  }
  if (quitting) return CloseOutcome::let_close;
  return tray_icon_visible ? CloseOutcome::hide : CloseOutcome::quit;
}

void send_main_window_away(shell::Window& window, std::atomic<bool>& quitting) {
  // The tray is checked at the moment of the call, so a host that left since setup leads to
  // quitting.
  if (tray_icon_visible()) {
    window.hide();
  } else {
    quit_program(window.application(), quitting);
  }
}

void handle_window_event(shell::Window& window, shell::WindowEvent& event, std::atomic<bool>& quitting) {
  switch (decide_close(window.label(), event.kind, quitting.load(), tray_icon_visible())) {
    case CloseOutcome::untouched:
    case CloseOutcome::let_close: return;
    case CloseOutcome::hide:
      // The close is stopped before hiding, so the window and its page survive for the tray to
      // bring back.
      event.prevent_close();
      window.hide();
      return;
    case CloseOutcome::quit:
      event.prevent_close();
      // quit_program sets quitting first, so the close requests the exit itself raises come back
      // as let_close.
      quit_program(window.application(), quitting);
      return;
  }
}

}  // namespace nuvra
