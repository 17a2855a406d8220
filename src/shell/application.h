#pragma once
// The window shell: GTK start, the event loop, the web context with the app
// scheme and the command channel, and the windows. Nothing in here knows which
// application it runs; the application hands in its settings, its asset
// table, its command handler and its hooks.
//
// Life cycle, mirroring how the program starts:
//   Builder b;                      // plain settings, no GTK yet
//   b.plugin(...).command_handler(...).setup(...).on_window_event(...);
//   auto app = b.build(config);     // gtk_init, event loop, runtime objects
//   app->run();                     // never returns
// The setup hook runs once from inside the loop, before any window exists.
//
// Threading: every member of Application and Window is for the main thread,
// except post_to_main() and runtime(), which any thread may use.

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"
#include "shell/command.h"
#include "shell/window.h"

namespace shell {

class Application;

// A capability with its own page script and its own commands, reached by the
// page as "<name>.<command>" (for example "opener.open_url").
struct Plugin {
  std::string name;
  std::string page_script;  // run after the core page API, before the user scripts
  // Answers false for a command the plugin does not have.
  std::function<bool(Application&, const std::string& command, Invocation&)> handle;
};

// The command channel's permission check: given the command key, the page's
// origin as the engine reported it ("null" for opaque origins) and the label
// of the window that holds the sending web view, answers nothing when the
// command may run, else the refusal text the page gets. Called on the main
// thread for every command before anything runs.
using AccessCheck = std::function<std::optional<std::string>(std::string_view command, std::string_view origin,
                                                             std::string_view window_label)>;

// What the shell needs to know about the application; fixed for the process.
struct AppConfig {
  // e.g. "com.example.app". The desktop matches windows to the installed
  // desktop entry (named identifier + ".desktop") by it: the X11 window
  // class and the Wayland app id are the identifier.
  std::string identifier;
  const AssetTable* assets = nullptr;         // served on the app scheme
  std::string app_scheme = "app";             // pages at <app_scheme>://localhost/
  std::string ipc_scheme = "ipc";             // command channel at <ipc_scheme>://localhost/<name>
  std::string page_api_global = "__SHELL__";  // window.<this> = { invoke, convertFileSrc }
  AccessCheck access_check;                   // unset: every command is refused
  GdkPixbuf* default_icon = nullptr;          // the application takes a reference; may be null
};

// The application's command handler: answers true when it handled the name
// (it then answers through the invocation, now or later), false when it does
// not know it (the page is then told "Command <name> not found").
using CommandHandler = std::function<bool(Application&, Window&, Invocation)>;
// The setup hook: nothing on success, else the error's text (the shell then
// ends the process with "Failed to setup app: " + text).
using SetupHook = std::function<std::optional<std::string>(Application&)>;
using WindowEventListener = std::function<void(Window&, WindowEvent&)>;

class Builder {
 public:
  Builder& plugin(Plugin p);
  Builder& command_handler(CommandHandler h);
  Builder& setup(SetupHook h);
  Builder& on_window_event(WindowEventListener l);

  // Starts GTK and makes the application. On failure returns null and stores
  // the reason in *error.
  std::unique_ptr<Application> build(AppConfig config, std::string* error);

 private:
  std::vector<Plugin> plugins_;
  CommandHandler command_handler_;
  SetupHook setup_;
  std::vector<WindowEventListener> listeners_;
};

class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop on the calling (main) thread. Never returns: the
  // process ends from inside the loop (exit(), or the last window closing).
  [[noreturn]] void run();
  // Ends the event loop and the process with this code, without waiting for
  // work still running on the runtime.
  [[noreturn]] void exit(int code);

  const AppConfig& config() const;

  // Roots the web view's persistent data (local storage, IndexedDB, cookies)
  // and its caches. Must be called before the first window is built; the
  // folders are created (0700) when missing. Returns the error text on failure.
  std::optional<std::string> set_website_data_dirs(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& cache_dir);

  // The folder whose files the page may load by convertFileSrc(); the shell
  // serves it on a loopback endpoint. Returns the error text on failure.
  std::optional<std::string> serve_files_from(const std::filesystem::path& scope_dir);
  // The address under which the page can load path, or nothing when path is
  // outside the served folder (or no folder is served).
  std::optional<std::string> file_url(const std::filesystem::path& path) const;

  // Builds a window; null and *error on failure.
  Window* create_window(const WindowOptions& options, std::string* error);
  Window* window(std::string_view label);
  std::vector<Window*> windows();

  // Work for the main thread, from any thread.
  static void post_to_main(std::function<void()> fn);
  // The async runtime: worker threads for tasks, timers and blocking work.
  asio::thread_pool& runtime();

  // Test builds only: lets a test control hook see the application.
  static Application* current();

  WebKitWebContext* web_context();

  struct Impl;

 private:
  friend class Builder;
  friend class Window;
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
