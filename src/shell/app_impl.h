#pragma once
// Internal to the shell: the state behind Application and Window.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
  // gets the focus (only a window on screen gets it) or is shown again, and
  // when the compositor's answer shows that it kept the window on screen.
  bool minimize_requested = false;
  // The pending look at that answer (Window::minimize), and whether the
  // window held the keyboard focus when it asked (else its activation is
  // what a minimise takes away).
  guint minimize_check = 0;
  bool minimize_had_focus = false;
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
  static gboolean check_minimized(gpointer data);
};

}  // namespace shell
