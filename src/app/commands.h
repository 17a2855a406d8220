#pragma once
// The command table: every command a page may send over the command channel,
// who may send it and where it runs. The permission check reads the names and
// access rules, the dispatcher the run kinds and handlers; no other list of
// commands exists.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "common/command_result.h"
#include "shell/command.h"

namespace shell {
class Window;
}

namespace nuvra {

// Who may send a command.
enum class CommandAccess {
  // The main window, from the embedded pages and from https pages of the
  // service host.
  main_window_pages,
};

// Where a command runs once admitted.
enum class CommandRun {
  main_thread,  // at once, on the main thread
  task,         // on the async runtime
  update_task,  // on the update pool: it may wait on the network for minutes
  opener,       // the shell's opener plugin answers it; no handler here
};

// The answer, or nothing when the handler answers the invocation later
// itself. window is the sender, for main-thread handlers only: tasks get null,
// and so does a sender that is not a window of its own.
using CommandHandler = std::optional<CommandResult> (*)(App& app, shell::Window* window,
                                                        const shell::Invocation& invocation);

struct CommandEntry {
  std::string_view name;
  CommandAccess access;
  CommandRun run;
  CommandHandler handler;  // null for CommandRun::opener
};

// Every command, the opener's included.
std::span<const CommandEntry> command_table();

// The entry named exactly name (case and blanks count), or null.
const CommandEntry* find_command(std::string_view name);

// Resolves the invocation with the result's value, or rejects it with its
// error.
void answer(const shell::Invocation& invocation, const CommandResult& result);

// The answer to a named argument that is missing or not a JSON string.
std::string argument_error(std::string_view command, std::string_view key);

}  // namespace nuvra
