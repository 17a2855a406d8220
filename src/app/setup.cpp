#include "app/setup.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "app/app_state.h"
#include "app/bridge_script.h"
#include "app/build_settings.h"
#include "app/navigation.h"
#include "app/permissions.h"
#include "app/session_store.h"
#include "app/tray_handlers.h"
#include "common/private_folder.h"
#include "common/user_agents.h"
#include "net/http_client.h"
#include "shell/application.h"
#include "shell/opener.h"
#include "shell/startup_failure.h"
#include "updates/updater.h"

namespace nuvra {

namespace {

const AppContext* g_context = nullptr;
// Live from setup to the end of the process; never destroyed (the process
// ends with _exit while tasks may still hold references).
AppState* g_state = nullptr;
App* g_app = nullptr;

AllowedHosts allowed_hosts() {
  const BuildSettings& b = build_settings();
  return AllowedHosts{b.service_host, b.community_host, b.store_community_host, b.store_host};
}

NavigationEffects navigation_effects(shell::Application& app) {
  NavigationEffects effects;
  effects.open_externally = [](const std::string& url) { (void)shell::open_url(url); };
  effects.load_in_main = [&app](const std::string& url) {
    if (shell::Window* w = app.window(kMainWindowLabel)) w->load_uri(url);
  };
  return effects;
}

NavigationRequest navigation_request(const shell::Navigation& n) {
  return NavigationRequest{n.main_frame ? FrameKind::main : FrameKind::any, n.user_gesture, n.has_body};
}

}  // namespace

void set_app_context(const AppContext& context) { g_context = &context; }

const AppContext& app_context() { return *g_context; }

AppState* app_state() { return g_state; }
App* running_app() { return g_app; }

std::filesystem::path data_folder_path(const AppContext& context) {
  // In its canonical spelling (no ".", ".." or doubled slashes, links
  // resolved): the cache answers paths below it, and the page's file-URL
  // converter matches them against the served folder text by text.
  const std::filesystem::path known = g_get_user_data_dir();
  std::error_code ec;
  std::filesystem::path base = std::filesystem::weakly_canonical(known, ec);
  if (ec || base.empty()) base = known;
  return base / context.identity.identifier;
}

std::optional<std::string> setup_app(shell::Application& app) {
  const AppContext& context = app_context();
  const BuildSettings& settings = build_settings();

  // The data folder, private to the user: it holds the session token
  // and the web view's storage.
  const std::filesystem::path data = data_folder_path(context);
  if (g_mkdir_with_parents(data.c_str(), 0700) != 0) {
    return "cannot create the data folder " + data.string() + ": " + std::generic_category().message(errno);
  }
  // One that was there before us is held to the same: its cached audio and
  // storage files are readable by anyone who can enter it. A link in its
  // place is the user's own doing when the link is theirs and leads to a
  // folder of theirs (a data folder moved to another disk). A mode that cannot be narrowed (a
  // read-only file system) is told, and the client starts with the folder as
  // it is rather than not at all.
  {
    std::string error;
    std::string narrowing_failure;
    PrivateFolderRules rules;
    rules.follow_own_link = true;
    rules.narrowing_failure = &narrowing_failure;
    const int folder = open_private_folder(data, "data folder", error, rules);
    if (folder < 0) return error;
    ::close(folder);
    if (!narrowing_failure.empty()) {
      std::fprintf(stderr, "%s\n", narrowing_failure.c_str());
      std::fflush(stderr);
    }
  }

  // The session token, with the legacy migration; "" when none.
  const std::filesystem::path session_path = data / "session.txt";
  const std::string token = load_session_token(session_path);

  // The audio cache; a failure is ignored (the cache reports it later).
  const std::filesystem::path audio_cache = data / "audio-cache";
  {
    std::error_code ec;
    std::filesystem::create_directories(audio_cache, ec);
  }

  // The shared HTTP client of the audio cache.
  net::HttpClientOptions client_options = net::stream_client_options(kDesktopWord, settings.ca_bundle_pem);
  client_options.connect_to = settings.curl_connect_to;
  net::HttpClientBuild client = net::HttpClient::build(std::move(client_options));
  if (!client.client) shell::end_start_up("NUVRA Music HTTP client: " + client.error);

  // The shared state.
  updates::UpdaterSettings updater;
  updater.hosts = updates::InstallerHosts{settings.service_host, settings.maker_host};
  updater.update_folder = updates::default_update_folder();
  updater.trust_pem = settings.ca_bundle_pem;
  updater.connect_to = settings.curl_connect_to;
  g_state = new AppState(token, session_path, audio_cache, client.client,
                         cache::StreamHosts{settings.service_host, settings.community_host}, std::move(updater));
  g_app = new App(*g_state);
  g_app->tasks = app.runtime().get_executor();
  // Lives as long as the process, like the state its tasks use.
  g_app->update_tasks = (new asio::thread_pool(kUpdateTaskThreads))->get_executor();
  g_app->exit = [&app](int code) { app.exit(code); };
  g_app->main_window_script = [&app](std::string script) {
    shell::Application::post_to_main([&app, script = std::move(script)]() mutable {
      if (shell::Window* w = app.window(kMainWindowLabel)) w->evaluate_script(std::move(script));
    });
  };
  g_app->hide_main_window = [](shell::Window& w) { send_main_window_away(w, g_state->quitting); };
  g_app->session_token_changed = [&app](const std::string& new_token) {
    // Documents loaded from now on carry the token the page handed over
    // last (an empty one after a sign-out).
    if (shell::Window* w = app.window(kMainWindowLabel))
      w->set_user_scripts(bridge_user_scripts(new_token, build_command_origins(), build_settings().api_root));
  };

  // Cached files reach the page through the loopback endpoint; without it
  // tracks play from the network.
  if (std::filesystem::is_directory(audio_cache)) (void)app.serve_files_from(audio_cache);

  // The main window, with the web view's storage in the data folder
  // and its caches under the user's cache folder.
  const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / context.identity.identifier;
  if (auto err = app.set_website_data_dirs(data / "webview", cache)) return err;

  shell::WindowOptions options;
  options.label = kMainWindowLabel;
  options.title = context.identity.product_name;
  options.url = std::string(kAppScheme) + "://localhost/index.html";
  options.user_agent = web_view_user_agent(kDesktopWord, context.identity.version);
  options.width = 1320;
  options.height = 860;
  options.min_width = 900;
  options.min_height = 620;
  options.decorations = false;
  options.background = "#080808";
  // The page's own window buttons (three of 46 x 30) keep their top-right corner.
  shell::ResizeBorderOptions borders;
  borders.keep_clear_top_right_width = 138;
  borders.keep_clear_top_right_height = 30;
  options.resize_borders = borders;
  options.user_scripts = bridge_user_scripts(token, build_command_origins(), settings.api_root);
  // Cached tracks are addressed only by the pages that may send commands.
  options.file_access_patterns = token_origin_patterns(build_command_origins());
  options.console_to_stdout = settings.test_build;
  // A crashed or killed page process brings the player back; one that keeps
  // ending leaves a message rather than a frameless window with nothing in it.
  shell::PageRecovery recovery;
  recovery.message = "Плеер неожиданно завершил работу несколько раз подряд.";
  recovery.retry_label = "Повторить";
  options.page_recovery = recovery;
  std::string error;
  shell::Window* window = app.create_window(options, &error);
  if (!window) return error;
  window->set_navigation_hook([&app](shell::Window&, const shell::Navigation& n) {
    return handle_navigation(n.uri, navigation_request(n), allowed_hosts(), navigation_effects(app));
  });
  window->set_new_window_hook([&app](shell::Window&, const shell::Navigation& n) {
    handle_new_window(n.uri, navigation_request(n), allowed_hosts(), navigation_effects(app));
  });

  // The tray.
  if (!context.default_icon) shell::end_start_up("NUVRA Music icon");
  if (auto err = create_tray(app, g_state->quitting, context.identity, *context.default_icon)) return err;

  // The background update check, detached.
  updates::spawn_update_check(g_state->update, g_app->update_tasks, g_app->main_window_script);
  return std::nullopt;
}

}  // namespace nuvra
