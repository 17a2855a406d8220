#pragma once
// The program lives in the notification area: closing the main window hides
// it, and the tray icon brings it back, asks for an update check or ends the
// program. Where no tray host shows the icon (stock GNOME has none), a
// hidden window could never come back, so closing it ends the program as
// the tray's "quit" does. Everything here runs on the main thread.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "shell/window.h"

namespace shell {
class Application;
}

namespace nuvra {

// Evaluated in the main window by the tray's "update" item; it only calls
// the bridge where the bridge exists. A failed check started from the tray
// ends here: the user sees nothing, and the page's console gets no unhandled
// rejection.
inline constexpr std::string_view kTrayUpdateScript =
    "window.NUVRAMusicDesktop&&Promise.resolve(window.NUVRAMusicDesktop.checkForUpdates())"
    ".catch(function(){});";

// Builds the tray icon with its menu ("open", "update", "quit") and keeps it
// for the life of the process. quitting must outlive the process's event
// loop (it lives in AppState). Nothing on success, else the error's text.
std::optional<std::string> create_tray(shell::Application& app, std::atomic<bool>& quitting, const Identity& identity,
                                       const RgbaIcon& icon);

// True while a tray host shows the icon; false before create_tray, without
// a session bus, without a StatusNotifierWatcher or without a host behind it.
bool tray_icon_visible();

// Unminimises, shows and focuses the main window, if there is one; with what
// the tray host handed over for the click (shell::UserActivation), so that
// the desktop lets it take the focus from the window that has it.
void show_main_window(shell::Application& app, const shell::UserActivation& activation = {});

// A chosen tray menu item, by id: "open", "update", "quit"; others are ignored.
// "quit" ends the program (quit_program).
void handle_tray_menu(shell::Application& app, std::atomic<bool>& quitting, std::string_view id,
                      const shell::UserActivation& activation = {});

// Sets quitting, so that the close requests the exit causes go through, and
// ends the process with exit code 0.
[[noreturn]] void quit_program(shell::Application& app, std::atomic<bool>& quitting);

// A primary click on the tray icon (the host reports it on release), with
// what the host handed over for it.
void handle_tray_activate(shell::Application& app, const shell::UserActivation& activation = {});

// The tray host came (present) or went. Once none is left, a window hidden
// to the tray could never be brought back, and the program could not even
// be ended: it is shown again, as closing it now ends the program.
void handle_tray_host_changed(shell::Application& app, bool present);

// What a close request on a window comes to.
enum class CloseOutcome {
  untouched,  // not the main window, or not a close request
  let_close,  // the program is quitting
  hide,       // back to the tray
  quit,       // no tray host: a hidden window could never be brought back
};
CloseOutcome decide_close(std::string_view label, shell::WindowEvent::Kind kind, bool quitting, bool tray_icon_visible);

// Keeps the main window in the tray instead of letting it close, or ends the
// program where there is no tray; the window-event listener of the
// application.
void handle_window_event(shell::Window& window, shell::WindowEvent& event, std::atomic<bool>& quitting);

// What the window_close command does: hides the main window while a tray
// host shows the icon, else ends the program.
void send_main_window_away(shell::Window& window, std::atomic<bool>& quitting);

}  // namespace nuvra
