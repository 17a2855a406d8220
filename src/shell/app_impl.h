#pragma once
// Internal to the shell: the state behind Application and Window.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>

#include "shell/application.h"
#include "shell/file_endpoint.h"

namespace shell {

// Finishes a custom-scheme request with this status, type and body (the app
// scheme's files and the command channel's answers). headers, taken over,
// carry any further response headers.
void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
                       SoupMessageHeaders* headers = nullptr);

struct Application::Impl {
  AppConfig config;
  std::vector<Plugin> plugins;
  CommandHandler command_handler;
  SetupHook setup;
  std::vector<WindowEventListener> listeners;

  Application* self = nullptr;
  std::optional<std::filesystem::path> data_dir, cache_dir;
  WebKitWebContext* context = nullptr;  // made with the first window
  std::unique_ptr<FileEndpoint> files;
  asio::thread_pool pool{4};
  // Insertion order kept by a vector; labels are unique.
  std::vector<std::unique_ptr<Window>> windows;
  bool setup_done = false;

  WebKitWebContext* ensure_context();
  std::string page_api(bool with_files = true) const;
  void on_window_destroyed(Window* w);
  void emit(Window& w, WindowEvent& ev);

  // Command channel (shell/command_channel.cpp).
  void handle_ipc(WebKitURISchemeRequest* request);
  Window* window_for_view(WebKitWebView* view);
};

struct Window::Impl {
  Application::Impl* app = nullptr;
  Window* self = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkCssProvider* css = nullptr;
  NavigationHook navigation;
  NewWindowHook new_window;
  CloseRequestedHook close_requested;
  std::vector<std::string> file_access_patterns;
  std::string first_url;
  // Page-process recovery: the stack shows the web view or the message.
  std::optional<PageRecovery> recovery;
  std::deque<std::chrono::steady_clock::time_point> page_ends;
  GtkStack* stack = nullptr;
  GtkWidget* failure = nullptr;
  GtkWidget* retry = nullptr;
  // The page's script dialogs that are open; their page waits for them.
  std::vector<GtkWidget*> script_dialogs;
  bool minimized = false;
  bool maximized = false;
  // Wayland tells a client neither that its window was minimised nor that
  // it came back: set when we minimise it there, cleared when the window
  // gets the focus (only a window on screen gets it) or is shown again.
  // Whether the compositor carried it out is read from the window's state
  // when it matters (kept_on_screen), never after a fixed wait: a busy
  // compositor answers late.
  bool minimize_requested = false;
  // Whether the window held the keyboard focus, or else was the active
  // one, when the minimise was asked for: what a minimise takes away.
  bool minimize_had_focus = false;
  bool minimize_was_active = false;
  // The size the window had when it was last hidden or mapped anew, and
  // its place where a client knows it (X11): shown again, it keeps them.
  struct Geometry {
    int width = 0, height = 0;
    std::optional<std::pair<int, int>> position;
  };
  std::optional<Geometry> saved_geometry;
  bool closing = false;
  // The last primary-button press on the web view, for start_drag().
  struct Press {
    int button;
    int x_root, y_root;
    guint32 time;
  };
  std::optional<Press> last_press;

  // Runs the close flow; true when the window may close.
  bool close_allowed();
  void page_process_ended();
  void show_page();
  // Brings a minimised window back to the screen.
  void unminimize();
  // A minimise was asked for on Wayland, but the compositor kept the
  // window on screen: it still has what a minimise takes away.
  bool kept_on_screen() const;
  void remember_geometry();
  // Shows a hidden window at the size, and place, remember_geometry() kept.
  void show_at_saved_geometry();
  // Shows and activates the window under Wayland, with the click's
  // xdg-activation token where one came.
  void show_on_wayland(const std::string& token);
};

}  // namespace shell
