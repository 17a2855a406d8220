#pragma once
// The command handler behind the command channel. The channel has already
// checked every command against the permission tables; this looks the name
// up in the command table and runs the command where the table says: the
// session, window and installer-launch commands at once on the main thread,
// the cache and update commands as tasks (their answer reaches the page on
// the main thread through the invocation).
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/commands.h"
#include "shell/command.h"

namespace shell {
class Window;
}

namespace nuvra {

// True for the application commands of the command table (answered now, or
// later by their task); false for any other name, the opener's included,
// which is then left unanswered for the shell to report as not found. Runs
// on the main thread.
bool dispatch_command(App& app, shell::Window& window, shell::Invocation invocation);

// The same for a sender that may not be a window of its own (null): the
// window commands then answer "window_not_allowed".
bool dispatch_command(App& app, shell::Window* window, shell::Invocation invocation);

}  // namespace nuvra
