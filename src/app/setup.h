#pragma once
// The setup hook: prepares the data folder, the session token, the audio
// cache and its HTTP client, the shared state, the main window with the
// bridge, the tray, and the background update check. Runs once, on the main
// thread, from inside the event loop and before any window exists.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"

namespace shell {
class Application;
}

namespace nuvra {

struct App;
struct AppState;

// The context built at start-up; set once by run() before the loop starts.
void set_app_context(const AppContext& context);
const AppContext& app_context();

// "<XDG data home>/com.kelmora.nuvramusic.desktop".
std::filesystem::path data_folder_path(const AppContext& context);

// The state and the command handlers' record, from setup on; null before.
AppState* app_state();
App* running_app();

// Nothing on success, else the error's text ("Failed to setup app: " is
// put in front by the shell). Ends the process itself with "NUVRA Music
// HTTP client" or "NUVRA Music icon" where those cannot be had.
std::optional<std::string> setup_app(shell::Application& app);

}  // namespace nuvra
