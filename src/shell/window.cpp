#include "shell/window.h"

#include <array>
#include <cstring>

#include "common/ascii_text.h"
#include "shell/app_impl.h"
#include "shell/gl_renderer.h"

namespace shell {

namespace {

// Schemes the engine itself can fetch a document from. A navigation to any
// other scheme (mailto:, tel:, custom handlers) never produces a response, so
// it is put to the navigation hook when it is requested.
bool engine_loads_scheme(const std::string& uri, const AppConfig& config) {
  auto colon = uri.find(':');
  if (colon == std::string::npos) return true;
  const std::string scheme = nuvra::ascii::lower(std::string_view(uri).substr(0, colon));
  static constexpr std::array<const char*, 7> kBuiltin = {"http", "https", "about", "data",
                                                          "blob", "file", "javascript"};
  for (const char* s : kBuiltin)
    if (scheme == s) return true;
  return scheme == config.app_scheme || scheme == config.ipc_scheme;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (!w->navigation) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    if (engine_loads_scheme(uri, w->app->config)) return FALSE;  // decided on the response
    if (!w->navigation(*w->self, uri)) {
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
    std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    if (!w->navigation(*w->self, uri)) {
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
  return w->navigation(*w->self, failing_uri) ? FALSE : TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = req && webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (w->new_window) w->new_window(*w->self, uri);
  return nullptr;  // never a second window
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
  w->minimized = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  return w->close_allowed() ? FALSE : TRUE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* ev, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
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
      s.source.c_str(),
      s.top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      s.at_document_start ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                          : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      s.allow_list.empty() ? nullptr : allow.data(), s.block_list.empty() ? nullptr : block.data());
}

void add_scripts(WebKitUserContentManager* content, const Application::Impl& app,
                 const std::vector<std::string>& file_access_patterns,
                 const std::vector<UserScript>& scripts) {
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

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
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
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), o.resizable);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = o.min_width;
    hints.min_height = o.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  GdkPixbuf* icon = o.icon ? o.icon : impl_->config.default_icon;
  if (icon) gtk_window_set_icon(GTK_WINDOW(win), icon);

  // The window's own background shows before the page paints and around it
  // while resizing.
  wi->css = gtk_css_provider_new();
  std::string css = "window.shell-window { background-color: " + o.background + "; }";
  gtk_css_provider_load_from_data(wi->css, css.c_str(), -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(win);
  gtk_style_context_add_class(style, "shell-window");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(wi->css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  if (o.resize_borders && !o.decorations && o.resizable) install_resize_borders(GTK_WINDOW(win), *o.resize_borders);
  wi->window = GTK_WINDOW(win);
  wi->view = view;

  auto* w = new Window(std::move(wi));
  Window::Impl* p = w->impl_.get();
  p->self = w;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), p);
  g_signal_connect(view, "create", G_CALLBACK(on_create), p);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), p);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), p);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), p);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), p);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), p);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), p);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), p);
  impl_->windows.emplace_back(w);

  webkit_web_view_load_uri(view, o.url.empty() ? "about:blank" : o.url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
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
  if (impl_->window) gtk_window_iconify(impl_->window);
}

void Window::toggle_maximize() {
  if (!impl_->window) return;
  if (is_minimized()) {
    // Maximising brings a minimised window back, as the user would expect
    // from a maximise button; X leaves it iconified otherwise.
    gtk_window_deiconify(impl_->window);
    gtk_window_maximize(impl_->window);
  } else if (is_maximized()) {
    gtk_window_unmaximize(impl_->window);
  } else {
    gtk_window_maximize(impl_->window);
  }
}

void Window::hide() {
  if (impl_->window) gtk_widget_hide(GTK_WIDGET(impl_->window));
}

void Window::show_and_focus() {
  if (!impl_->window) return;
  gtk_window_deiconify(impl_->window);
  gtk_widget_show(GTK_WIDGET(impl_->window));
  gtk_window_present(impl_->window);
}

bool Window::is_visible() const { return impl_->window && gtk_widget_get_visible(GTK_WIDGET(impl_->window)); }
bool Window::is_maximized() const {
  return impl_->window && (impl_->maximized || gtk_window_is_maximized(impl_->window));
}
bool Window::is_minimized() const { return impl_->window && impl_->minimized; }
bool Window::is_focused() const { return impl_->window && gtk_window_has_toplevel_focus(impl_->window); }

void Window::evaluate_script(std::string js) {
  if (!impl_->view) return;
  webkit_web_view_evaluate_javascript(impl_->view, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Window::load_uri(const std::string& uri) {
  if (impl_->view) webkit_web_view_load_uri(impl_->view, uri.c_str());
}

std::string Window::uri() const {
  if (!impl_->view) return {};
  const char* u = webkit_web_view_get_uri(impl_->view);
  return u ? u : "";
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
