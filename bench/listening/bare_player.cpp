// The baseline of the listening benchmark: the least a GTK 3 + WebKitGTK 4.1
// program can do to play audio. One window of the client's size, one web view
// on the engine's default context and settings, a page holding one audio
// element (preload "auto") and nothing else.
//
//   listening_bare_player [--trust-cert <pem> --trust-host <host>]...
//
// Reads one async JavaScript function body per line on stdin, runs it in the
// page and answers each with one JSON line on stdout:
//   {"ok": true, "value": <the body's return value as JSON>}
//   {"ok": false, "error": "..."}
// in the order of the requests. Prints {"ready": true} once the page has
// loaded. --trust-cert/--trust-host make the web view accept the given
// certificate for the host (the stand-in's test certificate), as the test
// client does.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bare player</title></head>
<body style="background:#080808"><audio id="audio" preload="auto"></audio></body></html>)HTML";

void print_json_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Player {
  WebKitWebView* view = nullptr;
  GDataInputStream* input = nullptr;
  // Requests run one at a time so that answers keep their order.
  std::vector<std::string> queue;
  bool busy = false;
  bool loaded = false;
};

void run_next(Player* player);

void on_result(GObject* source, GAsyncResult* result, gpointer data) {
  auto* player = static_cast<Player*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    print_json_line(std::string("{\"ok\": false, \"error\": ") + json_string(error ? error->message : "failed") + "}");
    if (error) g_error_free(error);
  } else {
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    print_json_line(std::string("{\"ok\": true, \"value\": ") + (json ? json : "null") + "}");
    g_free(json);
    g_object_unref(value);
  }
  player->busy = false;
  run_next(player);
}

void run_next(Player* player) {
  if (player->busy || !player->loaded || player->queue.empty()) return;
  player->busy = true;
  const std::string body = player->queue.front();
  player->queue.erase(player->queue.begin());
  webkit_web_view_call_async_javascript_function(player->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_result, player);
}

void read_line(Player* player);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* player = static_cast<Player*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (!line) {
    gtk_main_quit();
    return;
  }
  if (length > 0) player->queue.emplace_back(line);
  g_free(line);
  run_next(player);
  read_line(player);
}

void read_line(Player* player) {
  g_data_input_stream_read_line_async(player->input, G_PRIORITY_DEFAULT, nullptr, on_line, player);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* player = static_cast<Player*>(data);
  if (player->loaded) return;
  player->loaded = true;
  print_json_line("{\"ready\": true}");
  run_next(player);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  // The long mode's forced collections (see collect_extension.cpp).
  if (const char* dir = std::getenv("NUVRA_TEST_WEB_EXTENSIONS"); dir && *dir) {
    webkit_web_context_set_web_extensions_directory(context, dir);
  }
  bool acceleration_never = false;
  for (int i = 1; i < argc;) {
    if (std::strcmp(argv[i], "--acceleration-never") == 0) {
      acceleration_never = true;
      i += 1;
      continue;
    }
    if (i + 3 >= argc || std::strcmp(argv[i], "--trust-cert") != 0 || std::strcmp(argv[i + 2], "--trust-host") != 0) {
      std::fprintf(stderr, "usage: %s [--acceleration-never] [--trust-cert <pem> --trust-host <host>]...\n", argv[0]);
      return 2;
    }
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[i + 1], &error);
    if (!cert) {
      std::fprintf(stderr, "%s: %s\n", argv[i + 1], error->message);
      return 2;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, cert, argv[i + 3]);
    g_object_unref(cert);
    i += 4;
  }

  static Player player;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare player");
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  player.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  // As the client renders where GL is only in software.
  if (acceleration_never) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(player.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(player.view, "load-changed", G_CALLBACK(on_load_changed), &player);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(player.view));
  // An http base so that the page may load loopback http and https media.
  webkit_web_view_load_html(player.view, kPage, "http://127.0.0.1/");

  GInputStream* in = g_unix_input_stream_new(0, FALSE);
  player.input = g_data_input_stream_new(in);
  g_object_unref(in);
  read_line(&player);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
