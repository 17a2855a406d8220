#pragma once
// The one record the native side shares between setup, the command handlers,
// the tray and window handlers and the background update check. Built once by
// setup and never replaced; only the guarded values and the flag change.
//
// Each guarded value has its own lock, and no code path takes two of them at
// once or holds one across file or network I/O.
#include <asio/any_io_executor.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "cache/audio_cache.h"
#include "common/guarded.h"
#include "updates/updater.h"

namespace shell {
class Window;
}

namespace nuvra {

struct AppState {
  // The cache is built in place from its folder, the shared HTTP client
  // and its stream hosts.
  AppState(std::string initial_token, std::filesystem::path session_file, std::filesystem::path cache_dir,
           net::SharedHttpClient http_client, cache::StreamHosts stream_hosts,
           updates::UpdaterSettings updater_settings);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The token the page last handed over ("" for none). Poisoned: get answers
  // "", set answers "session_lock_failed".
  Guarded<std::string> session_token;
  // "session.txt" in the data folder.
  const std::filesystem::path session_path;
  // The audio stream cache ("audio-cache" in the data folder); its key set is
  // guarded, poisoned: "cache_lock_failed".
  cache::AudioCache cache;
  // The updater's settings and its guarded state (manifest, downloaded_path,
  // downloading); poisoned: "update_lock".
  updates::Updater update;
  // Set once the program has decided to end; the close handler lets the
  // main window close from then on.
  std::atomic<bool> quitting{false};
};

// What the command handlers need besides the state: where tasks run and the
// few shell operations they trigger. Filled in by setup.
// Threads of the update pool: the background check, a download and the
// checks the user asks for at once; more wait for a free one.
inline constexpr int kUpdateTaskThreads = 4;

struct App {
  explicit App(AppState& app_state) : state(app_state) {}

  AppState& state;
  // The async runtime's worker threads: cache lookups and status, and the
  // disk work of warm_stream (its lookup, and the flush, rename and prune
  // after its download, which itself runs on the cache client's thread).
  asio::any_io_executor tasks;
  // The bounded pool of the update work that waits on the network
  // (check_for_updates, download_update, the background check), apart from
  // the runtime and from the stream downloads, so that neither holds it up.
  asio::any_io_executor update_tasks;
  // Ends the process with this code without waiting for tasks.
  std::function<void(int code)> exit;
  // Evaluates a script in the main window; callable from any thread, it
  // marshals to the main thread and drops the script when the window is gone.
  std::function<void(std::string script)> main_window_script;
  // Hides the main window for window_close; unset: a plain hide. (Where no
  // tray host exists the client may minimise instead.)
  std::function<void(shell::Window&)> hide_main_window;
  // Called on the main thread after set_session_token wrote a new token, so
  // that documents loaded later get a bridge with that token.
  std::function<void(const std::string& token)> session_token_changed;
};

}  // namespace nuvra
