#pragma once
// One top-level GTK window holding one WebKit web view. The window knows
// nothing of the application it shows: policy comes in through hooks that
// the application sets before (or right after) the window is built.
//
// Everything here runs on the GTK main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/user_activation.h"
#include "shell/window_resize.h"

namespace shell {

class Application;
class Window;

// A script the web view runs in every document it loads.
struct UserScript {
  std::string source;
  bool top_frame_only = true;     // never in sub-frames
  bool at_document_start = true;  // before the page's own scripts
  // URL patterns in WebKit's syntax ("nuvramusic://localhost/*", "https://host/*");
  // empty allow list: every document.
  std::vector<std::string> allow_list;
  std::vector<std::string> block_list;
};

// Something that happened to a window, as the application's window-event
// listener sees it. Only a close request can be acted on: the listener may
// prevent it (the window then stays, and it is up to the listener whether to
// hide it).
struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused };
  explicit WindowEvent(Kind k) : kind(k) {}
  Kind kind;

  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

// What a window does when the engine's process behind its page ends
// abnormally (a crash, the out-of-memory killer): it loads its first page
// again, with its user scripts, leaving the window as it is. When the page
// has ended max_ends times within period, it stops reloading and shows
// message with a retry_label button in place of the page.
struct PageRecovery {
  int max_ends = 3;
  std::chrono::seconds period{60};
  std::string message;
  std::string retry_label;
};

struct WindowOptions {
  std::string label;  // unique among the application's windows
  std::string title;
  std::string url;         // first page; empty: about:blank
  std::string user_agent;  // empty: the engine's own
  // Inner size, logical pixels. The window first opens at this size where
  // it fits the monitors' work areas, else at what fits, never below the
  // minimum (first_size.h).
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool decorations = true;  // false: no system frame or title bar
  bool resizable = true;
  bool visible = true;                 // shown and focused at once
  std::string background = "#ffffff";  // window and web view, "#rrggbb"
  // Injected in this order, after the shell's own page API script.
  std::vector<UserScript> user_scripts;
  GdkPixbuf* icon = nullptr;  // window icon; the window takes a reference
  // Edge and corner handles for a frameless, resizable window (there is no
  // system frame to resize it by). Ignored with decorations or when not resizable.
  std::optional<ResizeBorderOptions> resize_borders;
  bool console_to_stdout = false;  // every frame's console output on stdout
  // Documents whose address matches one of these patterns get the page API's
  // file-URL converter; every other document gets the page API without it, so
  // a foreign site shown in the window never learns the served folder's
  // secret address. Empty: every document gets it.
  std::vector<std::string> file_access_patterns;
  // None: a page whose process ended stays blank.
  std::optional<PageRecovery> page_recovery;
};

// A navigation put to the window's hooks, as far as the engine tells it.
struct Navigation {
  std::string uri;
  // False when the hook is asked as the navigation is requested: the engine
  // names the navigating frame only later, so it may be any frame.
  bool main_frame = true;
  bool user_gesture = false;  // known when the navigation is requested; false later
  // The request carries a body (a form POST); when asked as it is
  // requested, the body has not been sent yet.
  bool has_body = false;
};

class Window {
 public:
  // Answers true to let the navigation go ahead, false to stop it. Asked for
  // every main-frame load before it is shown (http(s) and the registered
  // schemes: when the response arrives, or when the load fails before one
  // arrives), and as a navigation is requested, in any frame, when waiting
  // for the response would be too late: schemes the engine cannot load
  // (they never produce one) and requests with a body (it would be sent).
  using NavigationHook = std::function<bool(Window&, const Navigation&)>;
  // The page asked for a new window (window.open, target="_blank"). The shell
  // never creates one; the hook decides what happens to the navigation
  // instead (main_frame is false: the request came from any frame).
  using NewWindowHook = std::function<void(Window&, const Navigation&)>;
  // Asked after the application's window-event listener when a close was
  // requested and not prevented there: true lets the window close, false
  // keeps it (as it is; hide it yourself if that is what you want).
  using CloseRequestedHook = std::function<bool(Window&)>;

  const std::string& label() const;
  GtkWindow* gtk_window();
  WebKitWebView* web_view();
  Application& application();

  // Starts the window manager's interactive move, driven by the last primary
  // button press that the web view received (the page's title bar sends the
  // command on mousedown). Does nothing when no press is known.
  void start_drag();
  // On Wayland the minimise counts as done once the window has lost its
  // keyboard focus or activation; one that keeps them was left on screen
  // (sway ignores it).
  void minimize();
  void toggle_maximize();
  // Hidden and shown again, the window keeps its size, and on X11 its place.
  void hide();
  // Show, deiconify, present, with what the click that asked for it handed
  // over (a tray host's): on Wayland its xdg-activation token, on X11 the
  // click's time, else the server's time now.
  void show_and_focus(const UserActivation& activation = {});
  bool is_visible() const;
  bool is_maximized() const;
  bool is_minimized() const;
  bool is_focused() const;

  // Fire and forget: the result and any failure are ignored.
  void evaluate_script(std::string js);
  void load_uri(const std::string& uri);
  // The URI the web view shows (or is loading); empty when none.
  std::string uri() const;
  // Whether the message of a page that kept ending is shown (PageRecovery).
  bool showing_page_failure() const;

  // As if the system asked the window to close: runs the window-event
  // listener and the close hook, then closes the window unless one of them
  // kept it.
  void request_close();

  // Replaces the window's user scripts for documents loaded from now on (the
  // shell's page API stays first). The current document is not touched.
  void set_user_scripts(const std::vector<UserScript>& scripts);

  void set_navigation_hook(NavigationHook hook);
  void set_new_window_hook(NewWindowHook hook);
  void set_close_requested_hook(CloseRequestedHook hook);

  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  struct Impl;

 private:
  friend class Application;
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
