#include "app/commands.h"

#include <asio/post.hpp>

#include <algorithm>
#include <functional>
#include <utility>

#include "app/audio_output.h"
#include "app/installer_launch.h"
#include "app/session_store.h"
#include "app/window_commands.h"
#include "cache/cache_commands.h"
#include "shell/window.h"
#include "updates/updater.h"

namespace nuvra {
namespace {

using Answer = std::optional<CommandResult>;

// ---- session -------------------------------------------------------------

Answer get_session_token_command(App& app, shell::Window*, const shell::Invocation&) {
  return get_session_token(app.state);
}

Answer set_session_token_command(App& app, shell::Window*, const shell::Invocation& invocation) {
  const auto token = invocation.string_arg("token");
  if (!token) return CommandResult::failure(argument_error(invocation.name(), "token"));
  CommandResult result = set_session_token(app.state, *token);
  // The file now holds the new token (even if the in-memory copy could not
  // be updated): documents loaded from now on must see it, a sign-out included.
  if ((result.ok || result.error == "session_lock_failed") && app.session_token_changed) {
    app.session_token_changed(*token);
  }
  return result;
}

// ---- audio cache ---------------------------------------------------------

// The track arguments of the cache commands, in the order they are taken.
struct StreamArgs {
  std::string track_id;
  std::string url;
};

Answer take_stream_args(const shell::Invocation& invocation, StreamArgs& out) {
  auto track_id = invocation.string_arg("trackId");
  if (!track_id) return CommandResult::failure(argument_error(invocation.name(), "trackId"));
  auto url = invocation.string_arg("url");
  if (!url) return CommandResult::failure(argument_error(invocation.name(), "url"));
  out = {std::move(*track_id), std::move(*url)};
  return std::nullopt;
}

Answer cached_stream_command(App& app, shell::Window*, const shell::Invocation& invocation) {
  StreamArgs args;
  if (auto error = take_stream_args(invocation, args)) return error;
  return cache::cached_stream(app.state.cache, args.track_id, args.url);
}

// warm_stream holds no thread while its download runs: the lookup runs on
// the runtime, the transfer on the cache client's own thread together with
// every other download, and the flush, rename and prune back on the runtime,
// which answers. A stalled download thus delays no other and no update work.
//
// `replace` (optional, only a JSON true counts): the page could not play the
// cached copy it was given, which then goes before the track is fetched anew.
Answer warm_stream_command(App& app, shell::Window*, const shell::Invocation& invocation) {
  StreamArgs args;
  if (auto error = take_stream_args(invocation, args)) return error;
  const auto flag = invocation.args().find("replace");
  const bool replace = flag != invocation.args().end() && flag->is_boolean() && flag->get<bool>();
  const asio::any_io_executor tasks = app.tasks;
  cache::start_warm_stream(
      app.state.cache, args.track_id, args.url,
      [tasks](std::function<void()> work) { asio::post(tasks, std::move(work)); },
      [invocation](const CommandResult& result) { answer(invocation, result); }, replace);
  return std::nullopt;
}

Answer cache_status_command(App& app, shell::Window*, const shell::Invocation&) {
  return cache::cache_status(app.state.cache);
}

Answer clear_audio_cache_command(App& app, shell::Window*, const shell::Invocation&) {
  return cache::clear_audio_cache(app.state.cache);
}

// Opening a sink waits on the sound server: a task, off the main thread.
Answer audio_output_available_command(App&, shell::Window*, const shell::Invocation&) {
  return audio_output_available();
}

// ---- window --------------------------------------------------------------

// The window commands act on the sender; without one there is nothing they
// may touch.
template <CommandResult (*command)(shell::Window&)>
Answer on_sender(App&, shell::Window* window, const shell::Invocation&) {
  return window ? command(*window) : CommandResult::failure("window_not_allowed");
}

Answer window_close_command(App& app, shell::Window* window, const shell::Invocation&) {
  return window ? window_close(*window, app.hide_main_window) : CommandResult::failure("window_not_allowed");
}

// ---- updates -------------------------------------------------------------

Answer check_for_updates_command(App& app, shell::Window*, const shell::Invocation& invocation) {
  return updates::check_for_updates(app.state.update, invocation.window_label());
}

Answer download_update_command(App& app, shell::Window*, const shell::Invocation& invocation) {
  const updates::MainWindowScript push = [&app](std::string script) {
    if (app.main_window_script) app.main_window_script(std::move(script));
  };
  return updates::download_update(app.state.update, invocation.window_label(), push);
}

Answer launch_downloaded_update_command(App& app, shell::Window*, const shell::Invocation& invocation) {
  return launch_downloaded_update(invocation.window_label(), app.state.update.state(), app.state.quitting, app.exit);
}

constexpr CommandAccess kMain = CommandAccess::main_window_pages;

constexpr CommandEntry kCommands[] = {
    {"get_session_token", kMain, CommandRun::main_thread, get_session_token_command},
    {"set_session_token", kMain, CommandRun::main_thread, set_session_token_command},
    {"cached_stream", kMain, CommandRun::task, cached_stream_command},
    {"warm_stream", kMain, CommandRun::task, warm_stream_command},
    {"cache_status", kMain, CommandRun::task, cache_status_command},
    {"clear_audio_cache", kMain, CommandRun::task, clear_audio_cache_command},
    {"audio_output_available", kMain, CommandRun::task, audio_output_available_command},
    {"window_start_drag", kMain, CommandRun::main_thread, on_sender<window_start_drag>},
    {"window_minimize", kMain, CommandRun::main_thread, on_sender<window_minimize>},
    {"window_toggle_maximize", kMain, CommandRun::main_thread, on_sender<window_toggle_maximize>},
    {"window_close", kMain, CommandRun::main_thread, window_close_command},
    {"check_for_updates", kMain, CommandRun::update_task, check_for_updates_command},
    {"download_update", kMain, CommandRun::update_task, download_update_command},
    {"launch_downloaded_update", kMain, CommandRun::main_thread, launch_downloaded_update_command},
    // The system opener's open-URL command as the shell's channel names it
    // (plugin "opener", command "open_url"); the link-click script sends it.
    {"opener.open_url", kMain, CommandRun::opener, nullptr},
};

}  // namespace

void answer(const shell::Invocation& invocation, const CommandResult& result) {
  if (result.ok) {
    invocation.resolve(result.value);
  } else {
    invocation.reject(result.error);
  }
}

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                               [name](const CommandEntry& entry) { return entry.name == name; });
  return it == std::end(kCommands) ? nullptr : &*it;
}

std::string argument_error(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: missing or not a string";
}

}  // namespace nuvra
