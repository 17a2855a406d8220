#pragma once
// The command handler behind the command channel. The channel has already
// checked every command against the permission tables; this looks the name
// up in the command table and runs the command where the table says: the
// session, window and installer-launch commands at once on the main thread,
// the cache and update commands as tasks (their answer reaches the page on
// the main thread through the invocation).
//
// The path of one command, from the page to its answer:
//   1. Bridge (app/bridge/bridge.js): NUVRAMusicDesktop.resolveStream, the
//      title bar or the update panel calls invoke(name, args).
//   2. Page API (shell/page_api.js, window.__NUVRA_SHELL__.invoke): POSTs the
//      JSON arguments to ipc://localhost/<name>.
//   3. ipc:// (the command channel, shell/command_channel.cpp): takes the
//      engine's Origin and the window that holds the sending web view.
//   4. Access check (check_command_permission, app/permissions.cpp): the
//      command table's access rule for the name, or the refusal text
//      "Command <name> not allowed by ACL" with status 403; nothing runs.
//   5. Dispatcher (here): "opener.*" went to the opener plugin instead; the
//      others run as the command table (app/commands.cpp) says.
//   6. Task pool: task commands run on the runtime (App::tasks), update
//      commands on their own pool (App::update_tasks).
//   7. Answer: Invocation::resolve or reject, from any thread; the shell
//      finishes the request on the main thread (200 with the JSON value, 400
//      with the error text) and invoke's promise resolves or rejects with it.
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
