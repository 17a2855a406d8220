/*
 * Implements the shell's single application object. Builder collects plugins, hooks and listeners,
 * and build creates the one Application, recorded in a process-wide pointer. run queues the setup
 * hook on the GTK loop and enters gtk_main. The web context is made lazily with the optional data
 * directories, and it registers the app and ipc schemes as secure and CORS-enabled. App-scheme
 * files are prepared on the thread pool and finished on the main thread through post_to_main and
 * finish_with_bytes. Windows live in Impl::windows; when a destroy leaves none, the process ends
 * through _exit.
 */
#include "shell/application.h"

#include <asio/post.hpp>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "shell/app_impl.h"
#include "shell/asset_server.h"
#include "shell/command_channel.h"
#include "shell/page_api.h"
#include "shell/startup_failure.h"

namespace shell {

namespace {

// The Application that build created. build refuses while it is set, and the destructor clears it
// only when it points to that object.
Application* g_current = nullptr;

[[noreturn]] void end_process(int code) {
  // _exit skips stdio's own flushing, so all C output streams are flushed here first.
  std::fflush(nullptr);
  // No destructors, no waiting for the runtime's threads: work still
  // running is abandoned, which is what an exit request means here.
  ::_exit(code);
}

// ---- app scheme --------------------------------------------------------

struct SchemeData {
  Application::Impl* app;
};

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  // data is the Impl that ensure_context registered with the scheme.
  auto* app = static_cast<Application::Impl*>(data);
  const AssetTable* table = app->config.assets;
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  // The extra reference keeps the request alive across both thread hops; it is dropped only after
  // the request is finished on the main thread.
  g_object_ref(request);
  // Decompressing a packed file is real work; keep it off the main thread
  // and finish the request back there.
  asio::post(app->pool, [request, table, path = std::move(path)]() mutable {
    // Without an asset table, every path answers 404.
    ServedAsset served = table ? serve_app_path(*table, path) : ServedAsset{404, {}, {}};
    Application::post_to_main([request, served = std::move(served)]() mutable {
      if (served.status == 200) {
        finish_with_bytes(request, 200, served.content_type, std::move(served.body));
      } else {
        // A 404 answers "not found"; every other non-200 status answers "damaged asset".
        finish_with_bytes(request, served.status, "text/plain; charset=utf-8",
                          served.status == 404 ? "not found" : "damaged asset");
      }
      g_object_unref(request);
    });
  });
}

}  // namespace

void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
                       SoupMessageHeaders* headers) {
  // Without an explicit header the page would see no Content-Type at all.
  if (!headers) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  gsize size = body.size();
  // The body is copied into a GBytes, which the memory stream keeps; the response length is its
  // byte count.
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  // Any status outside this table gets the reason phrase "Internal Server Error", whatever its
  // code.
  const char* reason = status == 200   ? "OK"
                       : status == 403 ? "Forbidden"
                       : status == 404 ? "Not Found"
                       : status == 405 ? "Method Not Allowed"
                       : status == 400 ? "Bad Request"
                                       : "Internal Server Error";
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // set_http_headers replaces everything, the content type included.
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// ---- Builder -----------------------------------------------------------

Builder& Builder::plugin(Plugin p) {
  // Builder calls chain by returning *this. plugin and on_window_event append, while
  // command_handler and setup replace the earlier value.
  plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::command_handler(CommandHandler h) {
  command_handler_ = std::move(h);
  return *this;
}
Builder& Builder::setup(SetupHook h) {
  setup_ = std::move(h);
  return *this;
}
Builder& Builder::on_window_event(WindowEventListener l) {
  listeners_.push_back(std::move(l));
  return *this;
}

// Fails when an Application already exists or GTK cannot open the display. The error text is
// written only when error is non-null.
std::unique_ptr<Application> Builder::build(AppConfig config, std::string* error) {
  if (g_current) {
    if (error) *error = "the application is already built";
    return nullptr;
  }
  // The Wayland app id is the program name, else the executable's file
  // name; set before GTK starts. (The X11 class is set on each window.)
  if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = "cannot open the display";
    return nullptr;
  }
  auto impl = std::make_unique<Application::Impl>();
  impl->config = std::move(config);
  // The config keeps the icon pointer, so the Impl takes its own reference.
  if (impl->config.default_icon) g_object_ref(impl->config.default_icon);
  // The builder's lists are copied, not moved.
  impl->plugins = plugins_;
  impl->command_handler = command_handler_;
  impl->setup = setup_;
  impl->listeners = listeners_;
  auto app = std::unique_ptr<Application>(new Application(std::move(impl)));
  g_current = app.get();
  return app;
}

// ---- Application -------------------------------------------------------

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

Application::~Application() {
  if (g_current == this) g_current = nullptr;
}

Application* Application::current() { return g_current; }

const AppConfig& Application::config() const { return impl_->config; }

void Application::run() {
  // The setup hook runs once from inside the loop, before anything else.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        // setup_done makes the hook run at most once. G_PRIORITY_HIGH lets it run ahead of idle
        // work queued at default priority, such as post_to_main calls.
        if (impl->setup_done) return G_SOURCE_REMOVE;
        impl->setup_done = true;
        if (impl->setup) {
          std::optional<std::string> err;
          try {
            err = impl->setup(*impl->self);
          } catch (const std::exception& e) {
            // An exception is turned into the same error text, so end_start_up receives "Failed to
            // setup app: " followed by its message.
            err = e.what();
          }
          if (err) end_start_up("Failed to setup app: " + *err);
        }
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  gtk_main();
  // gtk_main only returns if someone quit the loop behind our back.
  end_process(0);
}

void Application::exit(int code) { end_process(code); }

std::optional<std::string> Application::set_website_data_dirs(const std::filesystem::path& data_dir,
                                                              const std::filesystem::path& cache_dir) {
  // The directories are used only when the context is made, so a later change is refused.
  if (impl_->context) return std::string("the web context already exists");
  for (const auto& dir : {data_dir, cache_dir}) {
    // Both directories are created (mode 0700) before either is stored. A failure on cache_dir
    // therefore leaves data_dir created on disk but the Impl unchanged.
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
      return "cannot create " + dir.string() + ": " + std::generic_category().message(errno);
    }
  }
  impl_->data_dir = data_dir;
  impl_->cache_dir = cache_dir;
  return std::nullopt;
}

std::optional<std::string> Application::serve_files_from(const std::filesystem::path& scope_dir) {
  std::string error;
  auto endpoint = FileEndpoint::start(scope_dir, &error);
  // An empty error from FileEndpoint::start is replaced by a generic text.
  if (!endpoint) return error.empty() ? std::string("cannot start the file endpoint") : error;
  // A later successful call replaces the earlier endpoint.
  impl_->files = std::move(endpoint);
  return std::nullopt;
}

std::optional<std::string> Application::file_url(const std::filesystem::path& path) const {
  // Without a file endpoint, no path has a URL.
  if (!impl_->files) return std::nullopt;
  return impl_->files->url_for(path);
}

Window* Application::window(std::string_view label) {
  // Linear search by label; the result is nullptr when no window has it.
  for (auto& w : impl_->windows)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> Application::windows() {
  std::vector<Window*> out;
  for (auto& w : impl_->windows) out.push_back(w.get());
  return out;
}

void Application::post_to_main(std::function<void()> fn) {
  // The boxed function runs once, and the destroy notify deletes it after the source is removed.
  auto* boxed = new std::function<void()>(std::move(fn));
  // Always queued, also from the main thread: the caller may be in the
  // middle of something the function would disturb.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

asio::thread_pool& Application::runtime() { return impl_->pool; }

WebKitWebContext* Application::web_context() { return impl_->ensure_context(); }

// ---- Impl --------------------------------------------------------------

WebKitWebContext* Application::Impl::ensure_context() {
  if (context) return context;
  WebKitWebsiteDataManager* manager = nullptr;
  // Custom directories are used only when both were set; otherwise the data manager uses its
  // defaults.
  if (data_dir && cache_dir) {
    manager = webkit_website_data_manager_new("base-data-directory", data_dir->c_str(), "base-cache-directory",
                                              cache_dir->c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new(nullptr);
  }
  context = webkit_web_context_new_with_website_data_manager(manager);
  // The context was given the manager, so this reference is no longer needed.
  g_object_unref(manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const std::string& scheme : {config.app_scheme, config.ipc_scheme}) {
    // Secure + CORS-enabled: secure-context APIs (crypto.randomUUID, storage,
    // ES modules) work on the app scheme, and pages can fetch the ipc scheme
    // and read its answers.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  // Both handlers receive this Impl as their user data.
  webkit_web_context_register_uri_scheme(context, config.app_scheme.c_str(), on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context, config.ipc_scheme.c_str(), on_ipc_scheme, this, nullptr);
  return context;
}

std::string Application::Impl::page_api(bool with_files) const {
  PageApiSettings s;
  s.global_name = config.page_api_global;
  s.ipc_base = config.ipc_scheme + "://localhost/";
  // File settings go into the script only when an endpoint exists and with_files is true. Plugins
  // with an empty page_script add nothing.
  if (files && with_files) {
    s.file_base = files->base_url();
    s.file_scope = files->scope().string();
  }
  for (const auto& p : plugins)
    if (!p.page_script.empty()) s.plugin_scripts.push_back(p.page_script);
  return page_api_script(s);
}

void Application::Impl::emit(Window& w, WindowEvent& ev) {
  for (auto& l : listeners) {
    // Empty listeners are skipped.
    if (l) l(w, ev);
  }
}

void Application::Impl::on_window_destroyed(Window* w) {
  WindowEvent ev{WindowEvent::Kind::destroyed};
  // Emitted before removal, so listeners still find the window through windows().
  emit(*w, ev);
  auto it = std::find_if(windows.begin(), windows.end(), [w](auto& p) { return p.get() == w; });
  if (it != windows.end()) {
    // Deleted later: we are inside one of its signal handlers.
    Window* raw = it->release();
    // The pointer is released first, so erasing the slot does not delete the window; the idle
    // callback deletes it instead.
    windows.erase(it);
    g_idle_add(
        [](gpointer data) -> gboolean {
          delete static_cast<Window*>(data);
          return G_SOURCE_REMOVE;
        },
        raw);
  }
  // A close that was let through and left no window ends the process.
  if (windows.empty()) end_process(0);
}

Window* Application::Impl::window_for_view(WebKitWebView* view) {
  // Returns nullptr for a view that belongs to no window.
  for (auto& w : windows)
    if (w->web_view() == view) return w.get();
  return nullptr;
}

}  // namespace shell
