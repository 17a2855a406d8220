#pragma once
// The command handler behind the command channel. The channel has already
// checked every command against the permission tables; this matches the
// name and runs the command: the session, window and installer-launch
// commands at once on the main thread, the cache and update commands as
// tasks on the async runtime (their answer reaches the page on the main
// thread through the invocation).
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "shell/command.h"

namespace shell {
class Window;
}

namespace nuvra {

// The answer to a named argument that is missing or not a JSON string.
std::string argument_error(std::string_view command, std::string_view key);

// True for the thirteen application commands (answered now, or later by
// their task); false for any other name, which is then left unanswered for
// the shell to report as not found. Runs on the main thread.
bool dispatch_command(App& app, shell::Window& window, shell::Invocation invocation);

// The same for a sender that may not be a window of its own (null): the
// window commands then answer "window_not_allowed".
bool dispatch_command(App& app, shell::Window* window, shell::Invocation invocation);

}  // namespace nuvra
