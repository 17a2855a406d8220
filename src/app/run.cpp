/*
 * Starts the program in two stages. The application context is built on a pthread with an 8 MiB
 * stack that the main thread joins at once, and a failure there ends start-up with a message. The
 * main thread then wires the shell's command, setup and window-event callbacks, fills the shell
 * configuration from the context, publishes the context for setup, builds the application and runs
 * its event loop.
 */
#include "app/run.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/build_settings.h"
#include "app/dispatcher.h"
#include "app/tray_handlers.h"
#include "app/bridge_script.h"
#include "app/navigation.h"
#include "app/permissions.h"
#include "app/setup.h"
#include "app/test_hooks.h"
#include "shell/application.h"
#include "shell/opener.h"
#include "shell/startup_failure.h"

namespace nuvra {

namespace {

// Passed to pthread_attr_setstacksize for the start-up thread.
constexpr std::size_t kStartupStackBytes = 8u * 1024u * 1024u;  // 8,388,608

// Shared with the start-up thread through a pointer and read only after pthread_join, which orders
// the thread's writes before the read: context on success, error text otherwise.
struct StartupThread {
  std::optional<AppContext> context;
  std::string error;
};

void* startup_thread_main(void* arg) {
  auto* t = static_cast<StartupThread*>(arg);
  pthread_setname_np(pthread_self(), "nuvra-context");
  // Every exception is caught here so that none leaves the thread's start routine; its text is
  // reported by the joining thread.
  try {
    t->context = create_context_on_thread();
  } catch (const std::exception& e) {
    t->error = e.what();
  } catch (...) {
    t->error = "unknown error";
  }
  return nullptr;
}

// The window icon: the context's RGBA copy as a pixbuf (null when absent).
GdkPixbuf* icon_pixbuf(const AppContext& context) {
  if (!context.default_icon) return nullptr;
  const RgbaIcon& icon = *context.default_icon;
  // A 2 x 3 icon needs 2 * 3 * 4 = 24 bytes; any other size or a non-positive side gives no icon
  // rather than a pixbuf over too few bytes.
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                icon.width * 4);
  // The pixbuf holds its own reference to the copied bytes, so this one is released.
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

AppContext create_context_on_thread() { return build_app_context(shell::packed_assets()); }

AppContext build_context_on_startup_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStartupStackBytes);
  StartupThread t;
  pthread_t thread;
  // pthread_create runs only when the stack size was accepted; rc keeps the first failure's code.
  if (rc == 0) rc = pthread_create(&thread, &attr, startup_thread_main, &t);
  pthread_attr_destroy(&attr);
  if (rc != 0) shell::end_start_up(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The main thread does nothing else while the context is built.
  pthread_join(thread, nullptr);
  if (!t.context) shell::end_start_up("error while running NUVRA Music: " + t.error);
  return std::move(*t.context);
}

void run() {
  shell::Builder builder;
  builder.plugin(shell::opener_plugin())
      .command_handler([](shell::Application&, shell::Window& window, shell::Invocation invocation) {
        App* app = running_app();
        return app != nullptr && dispatch_command(*app, window, std::move(invocation));
      })
      .setup([](shell::Application& app) -> std::optional<std::string> {
        install_test_hooks(app);
        return setup_app(app);
      })
      .on_window_event([](shell::Window& window, shell::WindowEvent& event) {
        // Before setup there is no state and no window to keep.
        if (AppState* state = app_state()) handle_window_event(window, event, state->quitting);
      });

  // Kept for the life of the process: the shell and setup read it.
  static AppContext context = build_context_on_startup_thread();
  shell::set_start_up_failure_title(context.identity.product_name);

  shell::AppConfig config;
  config.identifier = context.identity.identifier;
  config.assets = context.assets;
  config.app_scheme = std::string(kAppScheme);
  config.ipc_scheme = "ipc";
  config.page_api_global = std::string(kPageApiGlobal);
  config.default_icon = icon_pixbuf(context);
  const CommandOrigins origins = build_command_origins();
  // The shell passes the origin before the label, while check_command_permission takes the label
  // first.
  config.access_check = [origins](std::string_view command, std::string_view origin, std::string_view label) {
    return check_command_permission(command, label, origin, origins);
  };
  // The static context outlives the stored pointer, which setup reads through app_context.
  set_app_context(context);

  std::string error;
  auto app = builder.build(std::move(config), &error);
  if (!app) shell::end_start_up("error while running NUVRA Music: " + error);
  app->run();
}

}  // namespace nuvra
