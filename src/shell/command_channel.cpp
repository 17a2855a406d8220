/*
 * Runs the command channel for the ipc scheme. Each request must be a POST with an Origin header,
 * come from a web view that belongs to a known window, and be admitted by the access check. Only
 * then is its body parsed as JSON arguments and wrapped in an Invocation. Dotted names go to the
 * plugin named before the first dot, and the rest go to the application's command handler. The
 * Invocation's reply callback may run on any thread; it posts the response to the main thread,
 * where finish_ipc writes the headers and the request is released.
 */
#include "shell/command_channel.h"

#include <libsoup/soup.h>

#include <string>
#include <string_view>
#include <utility>

#include "shell/app_impl.h"

namespace shell {

namespace {

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[8192];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
    // Reading stops once the body passes 64 MiB (64u << 20 bytes), so the text kept can exceed
    // that by up to one 8 KiB read.
    if (body.size() > (64u << 20)) break;  // a command's arguments are small
  }
  g_object_unref(stream);
  return body;
}

struct Reply {
  int status;
  std::string content_type;
  std::string body;
};

void finish_ipc(WebKitURISchemeRequest* request, const std::string& origin, Reply r) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Lets the sending page read the answer (and the refusal) of a
  // cross-origin fetch.
  if (!origin.empty()) soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  finish_with_bytes(request, r.status, r.content_type, std::move(r.body), headers);
}

std::string percent_decode(const std::string& s) {
  char* out = g_uri_unescape_string(s.c_str(), nullptr);
  if (!out) return {};
  std::string r(out);
  g_free(out);
  return r;
}

}  // namespace

void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Application::Impl*>(data)->handle_ipc(request);
}

void Application::Impl::handle_ipc(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_c = req_headers ? soup_message_headers_get_one(req_headers, "Origin") : nullptr;
  // The engine sets Origin; a request without one (a typed address, a
  // navigation) is no command.
  std::string origin = origin_c ? origin_c : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // The name is the decoded path after its leading slash: "/opener.open_url" gives
  // "opener.open_url". A path that fails to decode gives an empty name.
  std::string name = percent_decode(raw_path && raw_path[0] == '/' ? raw_path + 1 : (raw_path ? raw_path : ""));

  auto refuse = [&](int status, std::string text) {
    finish_ipc(request, origin, Reply{status, "text/plain; charset=utf-8", std::move(text)});
  };
  // Every refusal before dispatch is a 403. Only the access check supplies its own text; the other
  // refusals use command_refusal.
  if (!method || std::string_view(method) != "POST" || origin.empty()) {
    refuse(403, command_refusal(name));
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* window = view ? window_for_view(view) : nullptr;
  if (!window) {
    refuse(403, command_refusal(name));
    return;
  }
  if (!config.access_check) {
    refuse(403, command_refusal(name));
    return;
  }
  if (auto refusal = config.access_check(name, origin, window->label())) {
    refuse(403, std::move(*refusal));
    return;
  }
  // Only now is the body read: the engine is known to crash inside
  // get_http_body for Blob bodies, and only admitted pages may get this far.

  nlohmann::json args = nlohmann::json::object();
  std::string body = read_body(request);
  if (!body.empty()) {
    // Parsing without exceptions: a body that is not JSON leaves a discarded value and gets a 400,
    // and an empty body keeps the empty object.
    args = nlohmann::json::parse(body, nullptr, false);
    if (args.is_discarded()) {
      refuse(400, "invalid arguments for command " + name + ": not JSON");
      return;
    }
  }

  // The extra reference keeps the request alive until the reply, posted to the main thread, has
  // finished it and dropped that reference.
  g_object_ref(request);
  Invocation inv(name, std::move(args), origin, window->label(),
                 [request, origin](bool ok, nlohmann::ordered_json value, std::string error) {
                   // The replace handler keeps dump from throwing on invalid UTF-8 inside the
                   // answer value.
                   Reply r = ok ? Reply{200, "application/json",
                                        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)}
                                : Reply{400, "text/plain; charset=utf-8", std::move(error)};
                   Application::post_to_main([request, origin, r = std::move(r)]() mutable {
                     finish_ipc(request, origin, std::move(r));
                     g_object_unref(request);
                   });
                 });

  // Plugin commands are "<plugin>.<command>".
  auto dot = name.find('.');
  if (dot != std::string::npos) {
    std::string plugin = name.substr(0, dot);
    // The first dot splits the name, so "a.b.c" goes to plugin "a" as command "b.c". A dotted name
    // that matches no plugin is never passed to the application's handler.
    for (auto& p : plugins) {
      if (p.name == plugin && p.handle) {
        if (!p.handle(*self, name.substr(dot + 1), inv)) inv.reject("Command " + name + " not found");
        return;
      }
    }
    inv.reject("Command " + name + " not found");
    return;
  }
  bool handled = false;
  try {
    // A throw from the handler becomes the rejection text. If the handler had already answered,
    // that rejection is dropped, because only the first answer counts.
    handled = command_handler && command_handler(*self, *window, inv);
  } catch (const std::exception& e) {
    inv.reject(e.what());
    return;
  }
  if (!handled) inv.reject("Command " + name + " not found");
}

}  // namespace shell
