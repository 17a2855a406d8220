#include "app/dispatcher.h"

#include <asio/post.hpp>

#include <exception>
#include <optional>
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

void answer(const shell::Invocation& invocation, const CommandResult& result) {
  if (result.ok) {
    invocation.resolve(result.value);
  } else {
    invocation.reject(result.error);
  }
}

// Runs body and answers the invocation with its result. A task never lets an
// exception escape: it becomes the error text.
template <typename Body>
void run_task(App& app, const shell::Invocation& invocation, const Body& body) {
  try {
    answer(invocation, body(app, invocation));
  } catch (const std::exception& e) {
    invocation.reject(e.what());
  } catch (...) {
    invocation.reject("unknown error");
  }
}

// Runs body on the runtime; the invocation is answered from there.
template <typename Body>
void start_task(App& app, shell::Invocation invocation, Body body) {
  asio::post(app.tasks, [&app, invocation = std::move(invocation), body = std::move(body)]() {
    run_task(app, invocation, body);
  });
}

// Update checks and the installer download block on the network for up to
// minutes. They run on a pool of their own, so that cache lookups and page
// files on the runtime never queue behind them, nor they behind stream
// downloads; the pool is bounded, so that many calls wait for a thread
// instead of each making one.
template <typename Body>
void start_update_task(App& app, shell::Invocation invocation, Body body) {
  asio::post(app.update_tasks, [&app, invocation = std::move(invocation), body = std::move(body)]() {
    run_task(app, invocation, body);
  });
}

CommandResult run_set_session_token(App& app, const shell::Invocation& invocation) {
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

// The track arguments of the cache commands, in the order they are taken.
struct StreamArgs {
  std::string track_id;
  std::string url;
};

std::optional<CommandResult> take_stream_args(const shell::Invocation& invocation, StreamArgs& out) {
  auto track_id = invocation.string_arg("trackId");
  if (!track_id) return CommandResult::failure(argument_error(invocation.name(), "trackId"));
  auto url = invocation.string_arg("url");
  if (!url) return CommandResult::failure(argument_error(invocation.name(), "url"));
  out = {std::move(*track_id), std::move(*url)};
  return std::nullopt;
}

// warm_stream holds no thread while its download runs: the lookup runs on
// the runtime, the transfer on the cache client's own thread together with
// every other download, and the flush, rename and prune back on the runtime,
// which answers. A stalled download thus delays no other and no update work.
void start_warm_stream_task(App& app, shell::Invocation invocation) {
  asio::post(app.tasks, [&app, invocation = std::move(invocation)]() {
    try {
      StreamArgs args;
      if (auto error = take_stream_args(invocation, args)) return answer(invocation, *error);
      const asio::any_io_executor tasks = app.tasks;
      cache::start_warm_stream(
          app.state.cache, args.track_id, args.url,
          [tasks](std::function<void()> work) { asio::post(tasks, std::move(work)); },
          [invocation](const CommandResult& result) { answer(invocation, result); });
    } catch (const std::exception& e) {
      invocation.reject(e.what());
    } catch (...) {
      invocation.reject("unknown error");
    }
  });
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: missing or not a string";
}

bool dispatch_command(App& app, shell::Window& window, shell::Invocation invocation) {
  return dispatch_command(app, &window, std::move(invocation));
}

bool dispatch_command(App& app, shell::Window* window, shell::Invocation invocation) {
  const std::string& name = invocation.name();
  // The four window commands act on the sender; without one there is nothing
  // they may touch.
  const auto on_window = [&](CommandResult (*command)(shell::Window&)) {
    answer(invocation, window ? command(*window) : CommandResult::failure("window_not_allowed"));
  };

  if (name == "get_session_token") {
    answer(invocation, get_session_token(app.state));
  } else if (name == "set_session_token") {
    answer(invocation, run_set_session_token(app, invocation));
  } else if (name == "cached_stream") {
    start_task(app, std::move(invocation), [](App& a, const shell::Invocation& inv) {
      StreamArgs args;
      if (auto error = take_stream_args(inv, args)) return *error;
      return cache::cached_stream(a.state.cache, args.track_id, args.url);
    });
  } else if (name == "warm_stream") {
    start_warm_stream_task(app, std::move(invocation));
  } else if (name == "cache_status") {
    start_task(app, std::move(invocation), [](App& a, const shell::Invocation&) {
      return cache::cache_status(a.state.cache);
    });
  } else if (name == "clear_audio_cache") {
    start_task(app, std::move(invocation), [](App& a, const shell::Invocation&) {
      return cache::clear_audio_cache(a.state.cache);
    });
  } else if (name == "audio_output_available") {
    // Opening a sink waits on the sound server: off the main thread.
    start_task(app, std::move(invocation), [](App&, const shell::Invocation&) { return audio_output_available(); });
  } else if (name == "window_start_drag") {
    on_window(window_start_drag);
  } else if (name == "window_minimize") {
    on_window(window_minimize);
  } else if (name == "window_toggle_maximize") {
    on_window(window_toggle_maximize);
  } else if (name == "window_close") {
    answer(invocation, window ? window_close(*window, app.hide_main_window)
                              : CommandResult::failure("window_not_allowed"));
  } else if (name == "check_for_updates") {
    start_update_task(app, std::move(invocation), [](App& a, const shell::Invocation& inv) {
      return updates::check_for_updates(a.state.update, inv.window_label());
    });
  } else if (name == "download_update") {
    start_update_task(app, std::move(invocation), [](App& a, const shell::Invocation& inv) {
      const updates::MainWindowScript push = [&a](std::string script) {
        if (a.main_window_script) a.main_window_script(std::move(script));
      };
      return updates::download_update(a.state.update, inv.window_label(), push);
    });
  } else if (name == "launch_downloaded_update") {
    answer(invocation, launch_downloaded_update(invocation.window_label(), app.state.update.state(),
                                                app.state.quitting, app.exit));
  } else {
    return false;
  }
  return true;
}

}  // namespace nuvra
