#include "shell/window.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/ascii_text.h"
#include "shell/app_impl.h"
#include "shell/first_size.h"
#include "shell/gl_renderer.h"
#include "shell/script_dialogs.h"
#include "shell/window_icon.h"

namespace shell {

namespace {

// Schemes the engine itself can fetch a document from. A navigation to any
// other scheme (mailto:, tel:, custom handlers) never produces a response, so
// it is put to the navigation hook when it is requested.
bool engine_loads_scheme(const std::string& uri, const AppConfig& config) {
  auto colon = uri.find(':');
  if (colon == std::string::npos) return true;
  const std::string scheme = nuvra::ascii::lower(std::string_view(uri).substr(0, colon));
  static constexpr std::array<const char*, 7> kBuiltin = {"http", "https", "about",     "data",
                                                          "blob", "file",  "javascript"};
  for (const char* s : kBuiltin)
    if (scheme == s) return true;
  return scheme == config.app_scheme || scheme == config.ipc_scheme;
}

// Only GET and HEAD come without a body; an unset method is a GET.
bool carries_body(WebKitURIRequest* req) {
  const char* method = req ? webkit_uri_request_get_http_method(req) : nullptr;
  return method != nullptr && !nuvra::ascii::equals_ignoring_case(method, "GET") &&
         !nuvra::ascii::equals_ignoring_case(method, "HEAD");
}

// What the engine tells of a navigation when it is requested.
Navigation requested_navigation(WebKitNavigationAction* action) {
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  Navigation n;
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  n.uri = uri ? uri : "";
  n.main_frame = false;
  n.user_gesture = webkit_navigation_action_is_user_gesture(action);
  n.has_body = carries_body(req);
  return n;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (!w->navigation) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    const Navigation n = requested_navigation(webkit_navigation_policy_decision_get_navigation_action(nav));
    // A plain load is decided on its response, where the frame is known; a
    // body would be on its way by then.
    if (engine_loads_scheme(n.uri, w->app->config) && !n.has_body) return FALSE;
    if (!w->navigation(*w->self, n)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Only the main frame's document is policed; sub-frames are the page's
    // business.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(resp)) return FALSE;
    WebKitURIRequest* req = webkit_response_policy_decision_get_request(resp);
    Navigation n;
    n.uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    n.has_body = carries_body(req);  // already sent: still never handed on without it
    if (!w->navigation(*w->self, n)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  return FALSE;
}

// A main-frame load that failed before any response (unknown host, refused
// connection) never reached the response decision: put it to the hook now,
// so that an address the window may not show still goes where the hook
// sends it instead of leaving an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (!w->navigation || !failing_uri) return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  Navigation n;
  n.uri = failing_uri;
  return w->navigation(*w->self, n) ? FALSE : TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (w->new_window) w->new_window(*w->self, requested_navigation(action));
  return nullptr;  // never a second window
}

// ---- page-process recovery ----------------------------------------------

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // The page that asked is gone: its dialogs would answer nobody.
  for (GtkWidget* dialog : std::vector<GtkWidget*>(w->script_dialogs)) gtk_widget_destroy(dialog);
  // Ended on purpose by the application: nothing to recover.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  w->page_process_ended();
}

void on_retry(GtkButton*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  w->page_ends.clear();
  w->show_page();
  if (w->view) webkit_web_view_load_uri(w->view, w->first_url.c_str());
}

// Light text on a dark background and the other way round.
const char* text_colour_for(const GdkRGBA& background) {
  const double luminance = 0.2126 * background.red + 0.7152 * background.green + 0.0722 * background.blue;
  return luminance < 0.5 ? "#e8e8e8" : "#202020";
}

// The message shown in place of a page that keeps ending, with its button.
GtkWidget* make_page_failure(Window::Impl* w, const PageRecovery& recovery, const GdkRGBA& background) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* label = gtk_label_new(recovery.message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("label { color: ") + text_colour_for(background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  GtkWidget* retry = gtk_button_new_with_label(recovery.retry_label.c_str());
  gtk_widget_set_halign(retry, GTK_ALIGN_CENTER);
  gtk_widget_set_can_default(retry, TRUE);
  g_signal_connect(retry, "clicked", G_CALLBACK(on_retry), w);
  gtk_container_add(GTK_CONTAINER(box), label);
  gtk_container_add(GTK_CONTAINER(box), retry);
  gtk_widget_show_all(box);
  w->retry = retry;
  return box;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (ev->type == GDK_BUTTON_PRESS && ev->button == GDK_BUTTON_PRIMARY) {
    w->last_press = Window::Impl::Press{static_cast<int>(ev->button), static_cast<int>(ev->x_root),
                                        static_cast<int>(ev->y_root), ev->time};
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // Activated again, the window is back on screen: a minimise asked for
  // earlier is over (focus-in tells the same where the focus comes too).
  if ((ev->changed_mask & GDK_WINDOW_STATE_FOCUSED) && (ev->new_window_state & GDK_WINDOW_STATE_FOCUSED)) {
    w->minimize_requested = false;
  }
  w->minimized = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  return w->close_allowed() ? FALSE : TRUE;
}

bool on_wayland(GtkWindow* window) { return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))); }

// GTK asks a compositor that offers server-side decorations to draw them
// for every window it does not decorate itself, so a frameless window would
// get the compositor's title bar above the page's own (sway, KWin). Telling
// the compositor that the window draws its own keeps it bare.
void on_realize_frameless(GtkWidget* widget, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && GDK_IS_WAYLAND_WINDOW(gdk)) gdk_wayland_window_announce_csd(gdk);
}

// Whether the compositor shows the window as the active one.
bool activated(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FOCUSED) != 0;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* ev, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (ev->in) w->minimize_requested = false;
  WindowEvent e{ev->in ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused};
  w->app->emit(*w->self, e);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  w->window = nullptr;
  w->view = nullptr;
  w->app->on_window_destroyed(w->self);
}

WebKitUserScript* make_script(const UserScript& s) {
  std::vector<const char*> allow, block;
  for (auto& a : s.allow_list) allow.push_back(a.c_str());
  for (auto& b : s.block_list) block.push_back(b.c_str());
  allow.push_back(nullptr);
  block.push_back(nullptr);
  return webkit_user_script_new(
      s.source.c_str(), s.top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      s.at_document_start ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      s.allow_list.empty() ? nullptr : allow.data(), s.block_list.empty() ? nullptr : block.data());
}

void add_scripts(WebKitUserContentManager* content, const Application::Impl& app,
                 const std::vector<std::string>& file_access_patterns, const std::vector<UserScript>& scripts) {
  // The page API is the shell's own object: every document of the window
  // gets it, before any application script; only the trusted documents get
  // it with the file-URL converter.
  std::vector<UserScript> api(1);
  api[0].source = app.page_api(true);
  if (!file_access_patterns.empty()) {
    api[0].allow_list = file_access_patterns;
    UserScript without_files;
    without_files.source = app.page_api(false);
    without_files.block_list = file_access_patterns;
    api.push_back(std::move(without_files));
  }
  const auto add = [content](const UserScript& s) {
    WebKitUserScript* script = make_script(s);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  for (const auto& s : api) add(s);
  for (const auto& s : scripts) add(s);
}

}  // namespace

void Window::Impl::page_process_ended() {
  if (!recovery || !view) return;
  const auto now = std::chrono::steady_clock::now();
  page_ends.push_back(now);
  while (!page_ends.empty() && now - page_ends.front() > recovery->period) page_ends.pop_front();
  if (static_cast<int>(page_ends.size()) < recovery->max_ends) {
    // The user scripts stay with the web view, so the page comes back as
    // it first came.
    webkit_web_view_load_uri(view, first_url.c_str());
    return;
  }
  // Reloading a page that keeps ending would only loop: ask the user.
  gtk_stack_set_visible_child(stack, failure);
  if (window) gtk_window_set_default(window, retry);
  gtk_widget_grab_focus(retry);
}

bool Window::Impl::kept_on_screen() const {
  if (!window) return false;
  if (minimize_had_focus) return gtk_window_has_toplevel_focus(window);
  // Without either, no answer could tell: the minimise counts as done.
  return minimize_was_active && activated(window);
}

void Window::Impl::unminimize() {
  if (!window) return;
  const bool mapped_anew = minimize_requested && !kept_on_screen();
  // Still on screen (sway has no minimised state), the window keeps its
  // place: presenting it is all it takes.
  minimize_requested = false;
  if (mapped_anew) {
    // Wayland has no request to unminimise a window: mapped anew, the
    // window comes back where the compositor places a new one, but at the
    // size the user gave it.
    remember_geometry();
    gtk_widget_hide(GTK_WIDGET(window));
    show_at_saved_geometry();
    return;
  }
  gtk_window_deiconify(window);
}

void Window::Impl::remember_geometry() {
  if (!window || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
  // A maximised or full-screen window comes back as one (GTK keeps that
  // state); the size to remember is the one it had before.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) return;
  Geometry g;
  gtk_window_get_size(window, &g.width, &g.height);
  // A Wayland client never learns its place, nor can it choose one.
  if (!on_wayland(window)) {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    g.position = std::make_pair(x, y);
  }
  saved_geometry = g;
}

void Window::Impl::show_at_saved_geometry() {
  if (!window) return;
  // Mapped anew, GTK asks for the size it last asked for itself (the first
  // one, though the user has since sized the window by its edge) and the
  // window manager places the window as a new one. An X window manager takes the
  // size and place asked for before the map. On Wayland, GTK holds on to
  // what it last asked for until the window is realized anew, and then
  // starts from the default size.
  if (saved_geometry) {
    if (on_wayland(window)) {
      gtk_widget_unrealize(GTK_WIDGET(window));
      gtk_window_set_default_size(window, saved_geometry->width, saved_geometry->height);
    } else {
      gtk_window_resize(window, saved_geometry->width, saved_geometry->height);
    }
    if (saved_geometry->position) {
      gtk_window_move(window, saved_geometry->position->first, saved_geometry->position->second);
    }
  }
  gtk_widget_show(GTK_WIDGET(window));
}

void Window::Impl::show_page() {
  if (!stack || !view) return;
  gtk_stack_set_visible_child(stack, GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

bool Window::Impl::close_allowed() {
  WindowEvent ev{WindowEvent::Kind::close_requested};
  app->emit(*self, ev);
  if (ev.close_prevented()) return false;
  if (close_requested && !close_requested(*self)) return false;
  return true;
}

Window* Application::create_window(const WindowOptions& o, std::string* error) {
  auto fail = [&](std::string text) -> Window* {
    if (error) *error = std::move(text);
    return nullptr;
  };
  if (o.label.empty()) return fail("a window needs a label");
  if (window(o.label)) return fail("a window labelled \"" + o.label + "\" already exists");
  GdkRGBA background;
  if (!gdk_rgba_parse(&background, o.background.c_str())) return fail("bad background colour " + o.background);

  WebKitWebContext* context = impl_->ensure_context();

  auto wi = std::make_unique<Window::Impl>();
  wi->app = impl_.get();
  wi->label = o.label;
  wi->file_access_patterns = o.file_access_patterns;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_scripts(content, *impl_, o.file_access_patterns, o.user_scripts);

  // The engine's default policy pauses sound that a page starts without a
  // user gesture a moment after it becomes audible. The page starts plays by
  // itself (a hand-off from another device, remote commands, restores), and
  // by then the other device has already stopped, so those plays must go on.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW,
                                                                              nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!o.user_agent.empty()) webkit_settings_set_user_agent(settings, o.user_agent.c_str());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, o.console_to_stdout);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Composited in software, every animated frame costs a core's worth of
  // CPU; painting without compositing shows the same pixels for a fraction
  // of it. With a GPU the engine keeps its own choice.
  if (gl_renders_in_software()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!impl_->config.identifier.empty()) {
    // The X11 class that desktops match to the entry "<identifier>.desktop".
    // GTK would name it after the program name with a capital first letter,
    // and takes no program class for windows but this per-window one.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(win), impl_->config.identifier.c_str(), impl_->config.identifier.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  const WindowSize first = first_size(gtk_widget_get_display(win), {o.width, o.height}, {o.min_width, o.min_height});
  gtk_window_set_default_size(GTK_WINDOW(win), first.width, first.height);
  gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
  if (!o.decorations) g_signal_connect_after(win, "realize", G_CALLBACK(on_realize_frameless), nullptr);
  gtk_window_set_resizable(GTK_WINDOW(win), o.resizable);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = o.min_width;
    hints.min_height = o.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  GdkPixbuf* icon = o.icon ? o.icon : impl_->config.default_icon;
  if (GList* icons = window_icon_list(icon)) {
    gtk_window_set_icon_list(GTK_WINDOW(win), icons);
    g_list_free_full(icons, g_object_unref);
  }

  // The window's own background shows before the page paints and around it
  // while resizing.
  wi->css = gtk_css_provider_new();
  std::string css = "window.shell-window { background-color: " + o.background + "; }";
  gtk_css_provider_load_from_data(wi->css, css.c_str(), -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(win);
  gtk_style_context_add_class(style, "shell-window");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(wi->css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // The page, or in its place the message of a page that keeps ending.
  GtkWidget* stack = gtk_stack_new();
  gtk_widget_show(GTK_WIDGET(view));
  gtk_stack_add_named(GTK_STACK(stack), GTK_WIDGET(view), "page");
  if (o.page_recovery) {
    wi->recovery = o.page_recovery;
    wi->failure = make_page_failure(wi.get(), *o.page_recovery, background);
    gtk_stack_add_named(GTK_STACK(stack), wi->failure, "page-failure");
  }
  gtk_stack_set_visible_child(GTK_STACK(stack), GTK_WIDGET(view));
  gtk_widget_show(stack);
  gtk_container_add(GTK_CONTAINER(win), stack);
  wi->stack = GTK_STACK(stack);
  wi->first_url = o.url.empty() ? "about:blank" : o.url;
  if (o.resize_borders && !o.decorations && o.resizable) install_resize_borders(GTK_WINDOW(win), *o.resize_borders);
  wi->window = GTK_WINDOW(win);
  wi->view = view;

  auto* w = new Window(std::move(wi));
  Window::Impl* p = w->impl_.get();
  p->self = w;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), p);
  g_signal_connect(view, "create", G_CALLBACK(on_create), p);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), p);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), p);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), p);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), p);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), p);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), p);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), p);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), p);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), p);
  impl_->windows.emplace_back(w);

  webkit_web_view_load_uri(view, p->first_url.c_str());
  if (o.visible) {
    gtk_widget_show(win);
    gtk_window_present(GTK_WINDOW(win));
  }
  return w;
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() {
  if (impl_->window) {
    GtkWidget* win = GTK_WIDGET(impl_->window);
    g_signal_handlers_disconnect_by_data(win, impl_.get());
    if (impl_->view) g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
    gtk_widget_destroy(win);
  }
  if (impl_->css) g_object_unref(impl_->css);
}

const std::string& Window::label() const { return impl_->label; }
GtkWindow* Window::gtk_window() { return impl_->window; }
WebKitWebView* Window::web_view() { return impl_->view; }

void Window::start_drag() {
  if (!impl_->window || !impl_->last_press) return;
  // The command arrives a little after the press; if the button is already
  // up, a move started now would carry the window until the next click.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(impl_->window));
  GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  const auto& p = *impl_->last_press;
  gtk_window_begin_move_drag(impl_->window, p.button, p.x_root, p.y_root, p.time);
}

void Window::minimize() {
  if (!impl_->window) return;
  const bool had_focus = is_focused();
  const bool was_active = activated(impl_->window);
  gtk_window_iconify(impl_->window);
  if (!on_wayland(impl_->window) || !gtk_widget_get_visible(GTK_WIDGET(impl_->window))) return;
  // A compositor may ignore the request (sway has no minimised state); one
  // that carries it out takes away the window's keyboard focus (weston) or
  // its activation (mutter), on a busy machine long after the request.
  impl_->minimize_requested = true;
  impl_->minimize_had_focus = had_focus;
  impl_->minimize_was_active = was_active;
}

void Window::toggle_maximize() {
  if (!impl_->window) return;
  if (is_minimized()) {
    // Maximising brings a minimised window back, as the user would expect
    // from a maximise button; X leaves it iconified otherwise.
    impl_->unminimize();
    gtk_window_maximize(impl_->window);
  } else if (is_maximized()) {
    gtk_window_unmaximize(impl_->window);
  } else {
    gtk_window_maximize(impl_->window);
  }
}

void Window::hide() {
  if (!impl_->window) return;
  // Shown again, the window is mapped anew and is no longer minimised.
  impl_->minimize_requested = false;
  impl_->remember_geometry();
  gtk_widget_hide(GTK_WIDGET(impl_->window));
}

void Window::show_and_focus(const UserActivation& activation) {
  if (!impl_->window) return;
  GtkWidget* widget = GTK_WIDGET(impl_->window);
  if (on_wayland(impl_->window)) {
    impl_->show_on_wayland(activation.token);
    return;
  }
  // A window manager that prevents focus stealing (KWin) raises a window
  // only for a request newer than the input the active window last had, and
  // only maps one anew (hidden, minimised) at once if its user time is as
  // new. Without a time GTK sends its own last one, older than a click on
  // another application's window, and the window is only marked as
  // demanding attention.
  gtk_widget_realize(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  guint32 time = GDK_CURRENT_TIME;
  if (gdk && GDK_IS_X11_WINDOW(gdk)) {
    time = x11_activation_time(activation, gdk_x11_get_server_time(gdk));
    gdk_x11_window_set_user_time(gdk, time);
  }
  impl_->unminimize();
  if (!gtk_widget_get_visible(widget)) impl_->show_at_saved_geometry();
  gtk_window_present_with_time(impl_->window, time);
}

void Window::Impl::show_on_wayland(const std::string& token) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (token.empty()) {
    unminimize();
  } else if (minimize_requested && kept_on_screen()) {
    // The compositor never carried the minimise out (sway).
    minimize_requested = false;
  }
  // With the token of the click that asked for it, the compositor activates
  // the window: it brings a minimised one back where it was, without its
  // being mapped anew, and gives it the focus. The minimise stays on record
  // until the window is seen back (focus, activation): a compositor may
  // refuse the token (made up, or superseded by a later click), and then
  // the next show without one must map the window anew.
  if (!gtk_widget_get_visible(widget)) show_at_saved_geometry();
  // Taken by the present that follows, in place of a token of GTK's own,
  // which only the last click on one of our windows could make valid.
  if (!token.empty()) gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(widget), token.c_str());
  gtk_window_present(window);
}

bool Window::is_visible() const { return impl_->window && gtk_widget_get_visible(GTK_WIDGET(impl_->window)); }
bool Window::is_maximized() const {
  return impl_->window && (impl_->maximized || gtk_window_is_maximized(impl_->window));
}
bool Window::is_minimized() const {
  return impl_->window && (impl_->minimized || (impl_->minimize_requested && !impl_->kept_on_screen()));
}
bool Window::is_focused() const { return impl_->window && gtk_window_has_toplevel_focus(impl_->window); }

void Window::evaluate_script(std::string js) {
  if (!impl_->view) return;
  webkit_web_view_evaluate_javascript(impl_->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Window::load_uri(const std::string& uri) {
  if (impl_->view) webkit_web_view_load_uri(impl_->view, uri.c_str());
}

std::string Window::uri() const {
  if (!impl_->view) return {};
  const char* u = webkit_web_view_get_uri(impl_->view);
  return u ? u : "";
}

bool Window::showing_page_failure() const {
  return impl_->stack && impl_->failure && gtk_stack_get_visible_child(impl_->stack) == impl_->failure;
}

void Window::request_close() {
  if (!impl_->window) return;
  if (impl_->close_allowed()) gtk_widget_destroy(GTK_WIDGET(impl_->window));
}

void Window::set_user_scripts(const std::vector<UserScript>& scripts) {
  if (!impl_->view) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(impl_->view);
  webkit_user_content_manager_remove_all_scripts(content);
  add_scripts(content, *impl_->app, impl_->file_access_patterns, scripts);
}

void Window::set_navigation_hook(NavigationHook hook) { impl_->navigation = std::move(hook); }
void Window::set_new_window_hook(NewWindowHook hook) { impl_->new_window = std::move(hook); }
void Window::set_close_requested_hook(CloseRequestedHook hook) { impl_->close_requested = std::move(hook); }

Application& Window::application() { return *impl_->app->self; }

}  // namespace shell
