#pragma once
// Hands over to a downloaded and verified installer: starts it with "/S"
// "/UPDATE" and ends this program.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_result.h"
#include "common/guarded.h"
#include "updates/updater.h"

namespace nuvra {

// Starts program with exactly these arguments (argv[0] is the program's
// path), no command interpreter involved, inheriting the working folder, the environment
// and the standard streams, in a session of its own, and does not wait for
// it. Nothing on success, else the error text.
using SpawnProcess = std::function<std::optional<std::string>(const std::filesystem::path& program,
                                                              const std::vector<std::string>& args)>;

std::optional<std::string> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// The arguments the installer is started with.
const std::vector<std::string>& installer_arguments();

// The launch_downloaded_update command. "window_not_allowed" unless the
// sender is the main window; "update_lock" when the update state is
// poisoned; "downloaded_update_missing" when no installer is recorded or its
// file is gone; the spawn error when it cannot start (nothing changes then).
// After a successful start sets quitting and calls exit(0); exit normally
// does not return.
CommandResult launch_downloaded_update(std::string_view window_label, Guarded<updates::UpdateState>& update,
                                       std::atomic<bool>& quitting, const std::function<void(int)>& exit,
                                       const SpawnProcess& spawn = spawn_detached);

}  // namespace nuvra
