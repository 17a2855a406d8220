// The test client's control channel: a Unix socket (path from the
// environment variable NUVRA_TEST_CONTROL) that speaks JSON lines. Compiled
// only into nuvra-music-test, never into the shipped executable.
//
//   {"id":1,"op":"eval","js":"<async function body>"}  -> {"id":1,"ok":true,"value":<JSON>}
//       runs in the main window's page; "return" gives the answer, await works
//   {"id":2,"op":"window"}   -> visible, maximized, minimized, focused, x, y, width, height, uri,
//                               loading (the main frame has a load under way, a provisional one too),
//                               pageFailure (the message of a page that kept ending is shown)
//                               hardwareAcceleration ("never", "always", "on-demand")
//   {"id":3,"op":"close"}    -> asks the main window to close, as the system would
//   {"id":5,"op":"show"}     -> shows, restores and focuses the window
//   {"id":4,"op":"ping"}
//   {"id":8,"op":"sync"}     -> answers once the display server has handled every request
//                               the client sent it before (a round trip)
//   {"id":9,"op":"idle"}     -> answers once the main loop has nothing more urgent to do
//                               (work it put off to idle time included)
//   {"id":6,"op":"interned","string":"s1"} -> whether the process holds s1 as a GLib quark
//   {"id":7,"op":"dialogs"}  -> the message dialogs on screen: [{title, text}]
// Every request may name another window with "label".
//
// NUVRA_TEST_WEB_EXTENSIONS (a folder): the web processes load the web
// extensions in it (the listening benchmark's forced collections).
//
// NUVRA_TEST_TRUST_CERT (a server's PEM certificate) with NUVRA_TEST_TRUST_HOSTS
// ("host,host"): the web view accepts that certificate for those hosts, so
// that tests can show https pages of stand-in servers.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/test_hooks.h"
#include "common/main_window.h"
#include "shell/application.h"

namespace nuvra {

namespace {

using nlohmann::json;

struct Connection {
  GSocketConnection* conn;
  GDataInputStream* in;
  GOutputStream* out;
};

void send(Connection* c, const json& reply) {
  std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  g_output_stream_write_all(c->out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

void read_next(Connection* c);

struct EvalCall {
  Connection* c;
  json id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<EvalCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  json reply{{"id", call->id}};
  if (!value) {
    reply["ok"] = false;
    reply["error"] = error ? error->message : "evaluation failed";
    g_clear_error(&error);
  } else {
    reply["ok"] = true;
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    reply["value"] = text ? json::parse(text, nullptr, false) : json(nullptr);
    if (reply["value"].is_discarded()) reply["value"] = nullptr;
    g_free(text);
    g_object_unref(value);
  }
  send(call->c, reply);
  delete call;
}

// The web view's hardware-acceleration policy, as the engine names it.
const char* hardware_acceleration(shell::Window* w) {
  if (!w->web_view()) return "";
  switch (webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(w->web_view()))) {
    case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER: return "never";
    case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS: return "always";
    default: return "on-demand";
  }
}

void handle(Connection* c, const std::string& line) {
  json req = json::parse(line, nullptr, false);
  if (req.is_discarded() || !req.is_object()) {
    send(c, {{"ok", false}, {"error", "bad request"}});
    return;
  }
  json id = req.value("id", json(nullptr));
  std::string op = req.value("op", "");
  std::string label = req.value("label", std::string(kMainWindowLabel));
  shell::Application* app = shell::Application::current();
  shell::Window* w = app ? app->window(label) : nullptr;
  if (op == "ping") {
    send(c, {{"id", id}, {"ok", true}});
  } else if (op == "sync") {
    gdk_display_sync(gdk_display_get_default());
    send(c, {{"id", id}, {"ok", true}});
  } else if (op == "idle") {
    struct Idle {
      Connection* c;
      json id;
    };
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          auto* idle = static_cast<Idle*>(data);
          send(idle->c, {{"id", idle->id}, {"ok", true}});
          delete idle;
          return G_SOURCE_REMOVE;
        },
        new Idle{c, id}, nullptr);
  } else if (op == "interned") {
    const std::string text = req.value("string", "");
    send(c, {{"id", id}, {"ok", true}, {"value", g_quark_try_string(text.c_str()) != 0}});
  } else if (op == "dialogs") {
    json dialogs = json::array();
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
      if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      gchar* text = nullptr;
      g_object_get(l->data, "text", &text, nullptr);
      const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
      dialogs.push_back({{"title", title ? title : ""}, {"text", text ? text : ""}});
      g_free(text);
    }
    g_list_free(windows);
    send(c, {{"id", id}, {"ok", true}, {"value", dialogs}});
  } else if (op == "window") {
    if (!w || !w->gtk_window()) {
      send(c, {{"id", id}, {"ok", true}, {"value", {{"exists", false}}}});
      return;
    }
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w->gtk_window(), &x, &y);
    gtk_window_get_size(w->gtk_window(), &width, &height);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->gtk_window()));
    if (gdk) gdk_window_get_root_origin(gdk, &x, &y);
    send(c, {{"id", id},
             {"ok", true},
             {"value",
              {{"exists", true},
               {"visible", w->is_visible()},
               {"maximized", w->is_maximized()},
               {"minimized", w->is_minimized()},
               {"focused", w->is_focused()},
               {"decorated", static_cast<bool>(gtk_window_get_decorated(w->gtk_window()))},
               {"title", gtk_window_get_title(w->gtk_window()) ? gtk_window_get_title(w->gtk_window()) : ""},
               {"x", x},
               {"y", y},
               {"width", width},
               {"height", height},
               {"uri", w->uri()},
               {"loading", w->web_view() && webkit_web_view_is_loading(w->web_view())},
               {"pageFailure", w->showing_page_failure()},
               {"hardwareAcceleration", hardware_acceleration(w)}}}});
  } else if (op == "close") {
    if (!w) {
      send(c, {{"id", id}, {"ok", false}, {"error", "no such window"}});
      return;
    }
    send(c, {{"id", id}, {"ok", true}});
    w->request_close();
  } else if (op == "show") {
    if (!w) {
      send(c, {{"id", id}, {"ok", false}, {"error", "no such window"}});
      return;
    }
    w->show_and_focus();
    send(c, {{"id", id}, {"ok", true}});
  } else if (op == "eval") {
    if (!w || !w->web_view()) {
      send(c, {{"id", id}, {"ok", false}, {"error", "no such window"}});
      return;
    }
    std::string js = req.value("js", "");
    webkit_web_view_call_async_javascript_function(w->web_view(), js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_eval_done, new EvalCall{c, id});
  } else {
    send(c, {{"id", id}, {"ok", false}, {"error", "unknown op " + op}});
  }
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (!line) {
    // The test went away; a pending eval may still hold c, so it is leaked
    // rather than freed (the process is a test client).
    g_io_stream_close(G_IO_STREAM(c->conn), nullptr, nullptr);
    return;
  }
  handle(c, line);
  g_free(line);
  read_next(c);
}

void read_next(Connection* c) { g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, nullptr, on_line, c); }

gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer) {
  auto* c = new Connection{conn, nullptr, nullptr};
  g_object_ref(conn);
  c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
  c->out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  read_next(c);
  return TRUE;
}

void start_control_socket() {
  const char* path = std::getenv("NUVRA_TEST_CONTROL");
  if (!path || !*path) return;
  ::unlink(path);
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "test control: %s\n", error ? error->message : "cannot listen");
    g_clear_error(&error);
  }
  g_object_unref(address);
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
  g_socket_service_start(service);
}

// Runs once setup has built the web context.
void trust_test_certificate(shell::Application& app) {
  const char* cert_file = std::getenv("NUVRA_TEST_TRUST_CERT");
  const char* hosts = std::getenv("NUVRA_TEST_TRUST_HOSTS");
  if (!cert_file || !*cert_file || !hosts) return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_file, &error);
  if (!cert) {
    std::fprintf(stderr, "test control: %s\n", error ? error->message : "bad certificate");
    g_clear_error(&error);
    return;
  }
  gchar** list = g_strsplit(hosts, ",", -1);
  for (gchar** h = list; *h; ++h) {
    if (**h) webkit_web_context_allow_tls_certificate_for_host(app.web_context(), cert, *h);
  }
  g_strfreev(list);
  g_object_unref(cert);
}

// Set as each web process is about to start: setup builds the web context
// after these hooks are installed, and it must not be built before setup.
gboolean on_web_process_initializing(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
  auto* context = WEBKIT_WEB_CONTEXT(g_value_get_object(&params[0]));
  webkit_web_context_set_web_extensions_directory(context, static_cast<const char*>(data));
  return TRUE;
}

void load_test_web_extensions() {
  const char* dir = std::getenv("NUVRA_TEST_WEB_EXTENSIONS");
  if (!dir || !*dir) return;
  g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT);
  guint signal = g_signal_lookup("initialize-web-extensions", WEBKIT_TYPE_WEB_CONTEXT);
  g_signal_add_emission_hook(signal, 0, on_web_process_initializing, g_strdup(dir), g_free);
}

}  // namespace

void install_test_hooks(shell::Application& app) {
  load_test_web_extensions();
  // After setup (which runs in the idle call that called us).
  g_idle_add(
      [](gpointer data) -> gboolean {
        trust_test_certificate(*static_cast<shell::Application*>(data));
        return G_SOURCE_REMOVE;
      },
      &app);
  start_control_socket();
}

}  // namespace nuvra
