// A stand-in tray host for the end-to-end tests: owns
// org.kde.StatusNotifierWatcher on the session bus (DBUS_SESSION_BUS_ADDRESS),
// reports item registrations, and drives the registered item on request.
// Speaks JSON lines: requests on stdin, answers and events on stdout.
//
//   {"op":"start","host":true}     own the watcher name; "host" = IsStatusNotifierHostRegistered
//   {"op":"stop"}                  give the name up (the panel went away)
//   {"op":"host","value":false}    change IsStatusNotifierHostRegistered and signal it
//   {"op":"props"}                 the item's properties
//   {"op":"layout"}                the item's menu (com.canonical.dbusmenu GetLayout)
//   {"op":"activate"}              a left click (Activate)
//   {"op":"activate","token":"t"}  a left click on a Wayland panel: the click's xdg-activation
//                                  token first (ProvideXdgActivationToken), then Activate
//   {"op":"call","method":"SecondaryActivate"|"ContextMenu"}
//   {"op":"click","label":"Выйти"} a click on the menu entry with this label; with "token" the
//                                  click's xdg-activation token goes first (ProvideXdgActivationToken),
//                                  as GNOME's and Plasma's hosts send it; "time" is the Event's timestamp
// Every answer carries the request's "id"; events: {"event":"registered","service":...},
// {"event":"host-read","value":...} when IsStatusNotifierHostRegistered is read.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "status_notifier_watcher.h"

using nlohmann::json;

namespace {


// Session-bus connection, set once in main and used by every call, registration and signal.
GDBusConnection* g_conn = nullptr;
// Parsed kWatcherXml. Its interfaces[0] is the watcher interface that "start" registers.
GDBusNodeInfo* g_node = nullptr;
GDataInputStream* g_in = nullptr;
// A zero in either id means nothing is owned or registered. "stop" sets both ids back to zero.
guint g_own_id = 0;
guint g_object_id = 0;
// g_host is served as IsStatusNotifierHostRegistered; "start" and "host" set it.
bool g_host = true;
// g_item stays empty until a registration arrives. While it is empty, every op that drives the
// item answers "no item registered".
std::string g_item;  // the last registered service

// Each answer or event is written as one JSON line and flushed at once, so the reading test sees
// it without waiting for a buffer to fill.
void emit(const json& j) {
  std::string line = j.dump() + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// variant_to_json converts a property value. Strings and object paths become strings; booleans and
// int32 map directly. An icon pixmap array is summarised as width, height, byte count and at most
// the first four bytes. A tooltip becomes its icon name, title and text. Anything else falls back
// to GVariant's printed form with type annotations.
json variant_to_json(GVariant* v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(v, nullptr);
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE("a(iiay)"))) {
    json out = json::array();
    for (gsize i = 0; i < g_variant_n_children(v); ++i) {
      GVariant* px = g_variant_get_child_value(v, i);
      gint32 w = 0, h = 0;
      GVariant* bytes = nullptr;
      g_variant_get(px, "(ii@ay)", &w, &h, &bytes);
      gsize n = 0;
      // The element size is 1 for ay, so n is the byte count; a 16×16 ARGB pixmap gives 1024.
      const auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &n, 1));
      json first = json::array();
      for (gsize k = 0; k < 4 && k < n; ++k) first.push_back(data[k]);
      out.push_back({{"width", w}, {"height", h}, {"bytes", n}, {"firstPixelArgb", first}});
      g_variant_unref(bytes);
      g_variant_unref(px);
    }
    return out;
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const char *icon = nullptr, *title = nullptr, *text = nullptr;
    // Passing nullptr for the a(iiay) slot skips the tooltip's pixmaps. The &s strings are
    // borrowed from v and copied into the json.
    g_variant_get(v, "(&sa(iiay)&s&s)", &icon, nullptr, &title, &text);
    return {{"iconName", icon}, {"title", title}, {"text", text}};
  }
  gchar* printed = g_variant_print(v, TRUE);
  json out = printed;
  g_free(printed);
  return out;
}

using Done = void (*)(json id, GVariant* reply, const char* error);

// Pending is heap-allocated for each call and deleted by the completion callback once done has
// run.
struct Pending {
  json id;
  Done done;
};

// call makes an asynchronous call with a 5000 ms timeout. On completion, done gets the reply or
// the error message, then the reply, the error and the Pending are freed. The reply is null when
// an error is passed.
void call(const json& id, const std::string& dest, const char* path, const char* iface, const char* method,
          GVariant* params, Done done) {
  g_dbus_connection_call(
      g_conn, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &error);
        p->done(p->id, reply, error ? error->message : nullptr);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        delete p;
      },
      new Pending{id, done});
}

// answer_plain ignores the reply's content and reports only success or the error.
void answer_plain(json id, GVariant*, const char* error) {
  if (error) {
    emit({{"id", id}, {"ok", false}, {"error", error}});
  } else {
    emit({{"id", id}, {"ok", true}});
  }
}

// The reply to GetAll is (a{sv}); child 0 is the dictionary.
void answer_props(json id, GVariant* reply, const char* error) {
  if (error) return emit({{"id", id}, {"ok", false}, {"error", error}});
  GVariant* dict = g_variant_get_child_value(reply, 0);
  json value = json::object();
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char* key = nullptr;
  GVariant* v = nullptr;
  // The key is borrowed, but v is a new reference that must be released for each entry.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &v)) {
    value[key] = variant_to_json(v);
    g_variant_unref(v);
  }
  g_variant_unref(dict);
  emit({{"id", id}, {"ok", true}, {"value", value}});
}

// The GetLayout reply is (u(ia{sv}av)). Child 1 is the root item, and its child 2 holds the boxed
// top-level entries; submenus are not descended. A missing type becomes "standard" and a missing
// label "", and enabled is reported only when present.
json layout_items(GVariant* reply) {
  json items = json::array();
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 item_id = 0;
    GVariant* props = nullptr;
    // nullptr skips the entry's own children.
    g_variant_get(child, "(i@a{sv}@av)", &item_id, &props, nullptr);
    const char* text = nullptr;
    json item{{"id", item_id}};
    item["type"] = g_variant_lookup(props, "type", "&s", &text) ? text : "standard";
    item["label"] = g_variant_lookup(props, "label", "&s", &text) ? text : "";
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) item["enabled"] = static_cast<bool>(enabled);
    items.push_back(item);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return items;
}

void answer_layout(json id, GVariant* reply, const char* error) {
  if (error) return emit({{"id", id}, {"ok", false}, {"error", error}});
  emit({{"id", id}, {"ok", true}, {"value", layout_items(reply)}});
}

// provide_token passes no callback, so a failed call goes unreported.
void provide_token(const std::string& token) {
  // Calls from one connection reach the item in the order they were made.
  g_dbus_connection_call(g_conn, g_item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "ProvideXdgActivationToken", g_variant_new("(s)", token.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}

// "click": look the label up in a fresh layout, then send the event.
std::string g_click_label;
// g_click_token is null when the request had no token, and then none is provided.
json g_click_token;
guint32 g_click_time = 0;
// click_after_layout reads the globals set by the most recent "layout" or "click" request at the
// moment this reply arrives. The first top-level entry whose label matches gets a dbusmenu
// "clicked" Event with int32 0 data. The answer comes from that Event call, or is "no such entry"
// when no label matches.
void click_after_layout(json id, GVariant* reply, const char* error) {
  if (error) return emit({{"id", id}, {"ok", false}, {"error", error}});
  for (const json& item : layout_items(reply)) {
    if (item["label"] == g_click_label) {
      if (g_click_token.is_string()) provide_token(g_click_token.get<std::string>());
      call(id, g_item, "/MenuBar", "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", item["id"].get<int>(), "clicked", g_variant_new_int32(0), g_click_time),
           answer_plain);
      return;
    }
  }
  emit({{"id", id}, {"ok", false}, {"error", "no such entry"}});
}

// Only RegisterStatusNotifierItem has an effect: it records the name and reports it. Every method,
// including RegisterStatusNotifierHost, gets an empty reply.
void on_watcher_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                       GDBusMethodInvocation* inv, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    g_item = service;
    emit({{"event", "registered"}, {"service", g_item}});
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

// Each read of IsStatusNotifierHostRegistered is reported so tests can see when the item asks.
// ProtocolVersion is 0. Any other property name gets the latest item as a one-element list, or an
// empty list.
GVariant* on_watcher_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                         gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
    emit({{"event", "host-read"}, {"value", g_host}});
    return g_variant_new_boolean(g_host);
  }
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  const char* items[] = {g_item.c_str(), nullptr};
  return g_variant_new_strv(g_item.empty() ? nullptr : items, g_item.empty() ? 0 : 1);
}

void read_next();

// Parsing runs with exceptions off, so bad JSON, like a non-object, answers "bad request" without
// an id. "start", "stop" and "host" work with no item registered.
void handle(const std::string& line) {
  json req = json::parse(line, nullptr, false);
  if (!req.is_object()) return emit({{"ok", false}, {"error", "bad request"}});
  json id = req.value("id", json(nullptr));
  const std::string op = req.value("op", "");
  if (op == "start") {
    // The object is registered before the name is requested, so calls arriving once the name is
    // owned find it. The start request's id is kept on the heap for the acquired and lost
    // callbacks, and freed by the free function when the name is unowned.
    g_host = req.value("host", true);
    static const GDBusInterfaceVTable vtable = {on_watcher_method, on_watcher_get, nullptr, {}};
    g_object_id = g_dbus_connection_register_object(g_conn, "/StatusNotifierWatcher", g_node->interfaces[0], &vtable,
                                                    nullptr, nullptr, nullptr);
    auto* held = new json(id);
    g_own_id = g_bus_own_name_on_connection(
        g_conn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer d) {
          emit({{"id", *static_cast<json*>(d)}, {"ok", true}});
        },
        [](GDBusConnection*, const char*, gpointer d) {
          emit({{"id", *static_cast<json*>(d)}, {"ok", false}, {"error", "name lost"}});
        },
        held, [](gpointer d) { delete static_cast<json*>(d); });
  } else if (op == "stop") {
    // The flush sends the name release out before "ok" is answered, so the test can rely on the
    // name being gone once it reads the answer.
    if (g_own_id) g_bus_unown_name(g_own_id);
    if (g_object_id) g_dbus_connection_unregister_object(g_conn, g_object_id);
    g_own_id = g_object_id = 0;
    g_dbus_connection_flush_sync(g_conn, nullptr, nullptr);
    emit({{"id", id}, {"ok", true}});
  } else if (op == "host") {
    g_host = req.value("value", true);
    // A null destination broadcasts the signal to every listener.
    g_dbus_connection_emit_signal(g_conn, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  g_host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
    emit({{"id", id}, {"ok", true}});
  } else if (g_item.empty()) {
    emit({{"id", id}, {"ok", false}, {"error", "no item registered"}});
  } else if (op == "props") {
    call(id, g_item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
         g_variant_new("(s)", "org.kde.StatusNotifierItem"), answer_props);
  } else if (op == "layout" || op == "click") {
    // Label, token and time are stored for both ops, but only click_after_layout reads them.
    g_click_label = req.value("label", "");
    g_click_token = req.value("token", json(nullptr));
    g_click_time = req.value("time", 0u);
    // Parent 0 with depth -1 and an empty property list asks for the whole menu from the root with
    // all properties.
    call(id, g_item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
         op == "layout" ? answer_layout : click_after_layout);
  } else if (op == "activate" || op == "call") {
    // "call" takes its method name from the request, or "" when it is absent. Both ops pass
    // coordinates 0,0.
    const std::string method = op == "activate" ? "Activate" : req.value("method", "");
    if (op == "activate" && req.contains("token")) provide_token(req["token"].get<std::string>());
    call(id, g_item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method.c_str(), g_variant_new("(ii)", 0, 0),
         answer_plain);
  } else {
    emit({{"id", id}, {"ok", false}, {"error", "unknown op"}});
  }
}

// Only one line is read at a time. Each completion handles its line and then starts the next read,
// so requests are handled in arrival order.
void read_next() {
  g_data_input_stream_read_line_async(
      g_in, G_PRIORITY_DEFAULT, nullptr,
      [](GObject*, GAsyncResult* res, gpointer) {
        gsize length = 0;
        char* line = g_data_input_stream_read_line_finish_utf8(g_in, res, &length, nullptr);
        // A null line means end of input; any read error, which is ignored here, also ends the
        // program.
        if (line == nullptr) std::exit(0);  // stdin closed: the test is done
        handle(line);
        g_free(line);
        read_next();
      },
      nullptr);
}

}  // namespace

// main exits only through read_next. The main loop runs until stdin closes.
int main() {
  GError* error = nullptr;
  g_conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (g_conn == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  g_node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // FALSE leaves fd 0 open when the stream is released.
  g_in = g_data_input_stream_new(g_unix_input_stream_new(0, FALSE));
  emit({{"event", "ready"}});
  read_next();
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
