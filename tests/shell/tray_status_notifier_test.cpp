// The tray item against a stand-in tray host on a private session bus: the
// test owns org.kde.StatusNotifierWatcher, receives the registration and
// talks to the item the way a panel does.
#include "shell/status_notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "status_notifier_watcher.h"

namespace {

// Address of the private bus, set in main before any test runs; each FakeTrayHost opens its own
// connection to it.
const char* g_bus_address = nullptr;

// Checks done before the deadline, so a condition already true returns true at once. Otherwise it
// dispatches at most one pending source of the default context without blocking, then sleeps 1 ms,
// and gives up with false after timeout_ms.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Lets the main context run for a while, e.g. to show nothing happens.
void spin_for(int ms) {
  // The predicate is never true, so this always spins the full time; the false result is dropped
  // on purpose.
  spin_until([] { return false; }, ms);
}


// A tray host on its own connection, as a panel would be.
class FakeTrayHost {
 public:
  // host_registered_ is what IsStatusNotifierHostRegistered answers until set_host_registered
  // changes it. The host gets a connection of its own, apart from the item's, so its calls cross
  // the bus as a panel's would.
  explicit FakeTrayHost(bool host_registered) : host_registered_(host_registered) {
    GError* error = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(g_bus_address,
                                                   static_cast<GDBusConnectionFlags>(
                                                       G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
    // Only records a nonfatal failure; conn_ stays null.
    if (conn_ == nullptr) ADD_FAILURE() << error->message;
    // start_watcher exports the first interface parsed from this XML.
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  }
  ~FakeTrayHost() {
    // Releases the name and the object before the connection they live on is closed.
    stop_watcher();
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }

  void start_watcher() {
    // Handles method calls and property reads; with no set handler, property writes are not
    // served.
    static const GDBusInterfaceVTable vtable = {&FakeTrayHost::on_method, &FakeTrayHost::on_get, nullptr, {}};
    // The object is exported before the name is requested, so an item that sees the name appear
    // finds /StatusNotifierWatcher already answering.
    object_id_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                                   nullptr, nullptr);
    // Reset so the wait below is for this acquisition, not one from an earlier start.
    owned_ = false;
    own_id_ = g_bus_own_name_on_connection(
        conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer d) { static_cast<FakeTrayHost*>(d)->owned_ = true; }, nullptr, this,
        nullptr);
    // On timeout ASSERT_TRUE returns from this function and fails the test.
    ASSERT_TRUE(spin_until([this] { return owned_; }));
  }

  void stop_watcher() {
    // Zero ids mean nothing is held, so a second call, as from the destructor, does nothing here.
    if (own_id_ != 0) g_bus_unown_name(own_id_);
    if (object_id_ != 0) g_dbus_connection_unregister_object(conn_, object_id_);
    own_id_ = object_id_ = 0;
    // Writes out the queued release and unregistration before the caller goes on, e.g. before the
    // destructor closes the connection.
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

  void set_host_registered(bool value) {
    host_registered_ = value;
    // The new value is stored before the signal goes out, so an item that re-reads the property on
    // the signal sees it. A null destination broadcasts the signal.
    g_dbus_connection_emit_signal(conn_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  value ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
  }

  // Calls without blocking the main context, which also serves the item.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* params,
                 std::string* error_out = nullptr) {
    // Lives on this stack frame; the reply callback fills it while spin_until dispatches the
    // default context, which also runs the item's handlers in this process.
    struct Pending {
      GVariant* reply = nullptr;
      std::string error;
      bool done = false;
    } pending;
    // The 3000 ms call timeout is shorter than spin_until's 5000 ms, so an unanswered call still
    // ends in the callback with an error.
    g_dbus_connection_call(
        conn_, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          auto* p = static_cast<Pending*>(d);
          GError* e = nullptr;
          // Null on failure, with e set.
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
          if (e != nullptr) {
            p->error = e->message;
            g_error_free(e);
          }
          p->done = true;
        },
        &pending);
    EXPECT_TRUE(spin_until([&] { return pending.done; }));
    // Empty on success.
    if (error_out != nullptr) *error_out = pending.error;
    // A null reply is only accepted when the caller asked for the error text. A non-null reply
    // belongs to the caller, who unrefs it.
    EXPECT_TRUE(pending.reply != nullptr || error_out != nullptr) << method << ": " << pending.error;
    return pending.reply;
  }

  GVariant* property(const std::string& dest, const char* name) {
    // Get answers (v); the inner value is unwrapped and returned owned, or null on failure.
    GVariant* reply = call(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // The service string of each RegisterStatusNotifierItem, in arrival order with repeats kept, so
  // a second registration by the same item shows as a second equal entry.
  std::vector<std::string> registrations;

 private:
  // Every method is answered with an empty reply; only registrations are recorded.
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer d) {
    auto* self = static_cast<FakeTrayHost*>(d);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      // "&s" borrows the string from params; emplace_back copies it into the vector.
      g_variant_get(params, "(&s)", &service);
      self->registrations.emplace_back(service);
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  // IsStatusNotifierHostRegistered follows host_registered_ and ProtocolVersion is 0. Any other
  // name gets an empty string array.
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          gpointer d) {
    auto* self = static_cast<FakeTrayHost*>(d);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
      return g_variant_new_boolean(self->host_registered_);
    }
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint own_id_ = 0;
  guint object_id_ = 0;
  // Set by the name-acquired callback, read by start_watcher's wait.
  bool owned_ = false;
  bool host_registered_;
};

// Everything the item's callbacks reported, in call order.
struct Seen {
  std::vector<std::string> menu_items;
  int activations = 0;
  // What each Activate or menu entry brought: "Activate" or the entry's id,
  // with the token and the time.
  struct Click {
    std::string call;
    std::string token;
    // 0 when the host handed no time over.
    std::uint32_t time;
    bool operator==(const Click&) const = default;
  };
  // Activations and menu entries together, in one order, so tests can check which click a token
  // went with.
  std::vector<Click> clicks;
  std::vector<bool> host_changes;
};

// The callbacks hold seen by reference, so seen must outlive the item; each test declares Seen
// before the item.
shell::StatusNotifierOptions options_for(Seen& seen) {
  shell::StatusNotifierOptions o;
  o.id = "nuvra-music";
  o.title = "NUVRA Music";
  o.tooltip = "NUVRA Music";
  // Two pixels: opaque red, half-transparent blue.
  o.icon_width = 2;
  o.icon_height = 1;
  // width*height*4 = 8 bytes; the size-mismatch test drops one byte to break this.
  o.icon_rgba = {0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80};
  // Five entries, separators at indexes 1 and 3; the tests click entries by these indexes.
  o.menu = {shell::TrayMenuEntry::item("open", "Открыть NUVRA Music"), shell::TrayMenuEntry::separator(),
            shell::TrayMenuEntry::item("update", "Проверить обновления"), shell::TrayMenuEntry::separator(),
            shell::TrayMenuEntry::item("quit", "Выйти")};
  o.on_menu_item = [&seen](const std::string& id, const shell::UserActivation& a) {
    seen.menu_items.push_back(id);
    seen.clicks.push_back({id, a.token, a.time});
  };
  o.on_activate = [&seen](const shell::UserActivation& a) {
    ++seen.activations;
    seen.clicks.push_back({"Activate", a.token, a.time});
  };
  o.on_host_changed = [&seen](bool present) { seen.host_changes.push_back(present); };
  return o;
}

// Returns null on failure after a nonfatal failure that shows the error text.
std::unique_ptr<shell::StatusNotifierItem> make_item(Seen& seen) {
  std::string error;
  auto item = shell::StatusNotifierItem::create(options_for(seen), &error);
  EXPECT_TRUE(item) << error;
  return item;
}

struct LayoutEntry {
  // The id the item gave the entry in its dbusmenu layout; Event calls name the entry by it.
  int id;
  std::string type;
  std::string label;
};

std::vector<LayoutEntry> read_menu(FakeTrayHost& host, const std::string& item) {
  std::vector<LayoutEntry> out;
  // The item's Menu property gives the object path of its dbusmenu server.
  GVariant* menu_path = host.property(item, "Menu");
  if (menu_path == nullptr) return out;
  const std::string path = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  // The menu server exports itself asynchronously; a host retries too.
  GVariant* reply = nullptr;
  spin_until([&] {
    std::string error;
    // Parent 0 is the root, depth -1 asks for all levels, the empty array asks for all properties.
    reply = host.call(item, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
    return reply != nullptr;
  });
  if (reply == nullptr) return out;
  // Child 0 of the reply is the layout revision; child 1 is the root node.
  GVariant* layout = g_variant_get_child_value(reply, 1);  // (ia{sv}av)
  // Child 2 of the root node holds its children.
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child comes boxed in a variant.
    GVariant* child = g_variant_get_variant(boxed);
    LayoutEntry e;
    GVariant* props = nullptr;
    // The node's own children are not read.
    g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, nullptr);
    const char* text = nullptr;
    // An entry without a type property is a standard one, an entry without a label gets an empty
    // label.
    e.type = g_variant_lookup(props, "type", "&s", &text) ? text : "standard";
    e.label = g_variant_lookup(props, "label", "&s", &text) ? text : "";
    out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return out;
}

TEST(TrayStatusNotifier, RegistersAndAnswersLikeATrayItem) {
  FakeTrayHost host(/*host_registered=*/true);
  host.start_watcher();
  Seen seen;
  auto item = make_item(seen);
  // Registration reaches the watcher asynchronously after create.
  ASSERT_TRUE(spin_until([&] { return !host.registrations.empty(); }));
  const std::string name = host.registrations.at(0);
  EXPECT_EQ(name, item->bus_name());
  // The item learns of the host through the watcher's IsStatusNotifierHostRegistered.
  ASSERT_TRUE(spin_until([&] { return item->host_present(); }));

  // Printed with type annotations, hence objectpath, @a(iiay) and byte.
  struct {
    const char* name;
    const char* printed;
  } const expected[] = {
      {"Id", "'nuvra-music'"},
      {"Title", "'NUVRA Music'"},
      {"Status", "'Active'"},
      {"Category", "'ApplicationStatus'"},
      {"ItemIsMenu", "false"},
      {"Menu", "objectpath '/MenuBar'"},
      {"ToolTip", "('', @a(iiay) [], 'NUVRA Music', '')"},
      // ARGB, most significant byte first.
      {"IconPixmap", "[(2, 1, [byte 0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    GVariant* v = host.property(name, e.name);
    ASSERT_NE(v, nullptr);
    gchar* printed = g_variant_print(v, TRUE);
    EXPECT_STREQ(printed, e.printed);
    g_free(printed);
    g_variant_unref(v);
  }

  const auto menu = read_menu(host, name);
  ASSERT_EQ(menu.size(), 5u);
  // Ids are zero placeholders here, since the item picks them; only type and label are compared.
  const LayoutEntry want[] = {{0, "standard", "Открыть NUVRA Music"},
                              {0, "separator", ""},
                              {0, "standard", "Проверить обновления"},
                              {0, "separator", ""},
                              {0, "standard", "Выйти"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(menu[i].type, want[i].type) << i;
    EXPECT_EQ(menu[i].label, want[i].label) << i;
  }

  // Left click: Activate. Middle click, scroll and the context-menu request do nothing.
  for (const char* method : {"SecondaryActivate", "ContextMenu"}) {
    host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 10, 10));
  }
  host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll", g_variant_new("(is)", 1, "vertical"));
  // Gives a wrongly triggered activation time to arrive before the count is checked.
  spin_for(50);
  EXPECT_EQ(seen.activations, 0);
  host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10));
  ASSERT_TRUE(spin_until([&] { return seen.activations == 1; }));

  // Choosing entries in the host's menu names them by id; separators are silent.
  for (int index : {4, 1, 2}) {
    host.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", menu[index].id, "clicked", g_variant_new_int32(0), 0u));
  }
  ASSERT_TRUE(spin_until([&] { return seen.menu_items.size() == 2; }));
  // Catches a late third callback, e.g. from the separator.
  spin_for(50);
  EXPECT_EQ(seen.menu_items, (std::vector<std::string>{"quit", "update"}));
}

// A Wayland host hands the click's xdg-activation token over before the
// call the click makes: an Activate, or a menu entry's Event (GNOME's host
// right before it, Plasma's with the right click that opens the menu). The
// token goes with that one click; a menu entry's click also brings its time.
TEST(TrayStatusNotifier, AnActivationTokenGoesWithTheNextClickOrMenuEntry) {
  FakeTrayHost host(/*host_registered=*/true);
  host.start_watcher();
  Seen seen;
  auto item = make_item(seen);
  ASSERT_TRUE(spin_until([&] { return !host.registrations.empty(); }));
  const std::string name = host.registrations.at(0);
  const auto menu = read_menu(host, name);
  ASSERT_EQ(menu.size(), 5u);
  const int open = menu[0].id, update = menu[2].id;
  struct Step {
    const char* method;  // ProvideXdgActivationToken, Event (a menu entry), or a call that (ii) suits
    const char* token = nullptr;
    int entry = 0;
    std::uint32_t time = 0;
  };
  // Expected pairing: first-click goes with the next Activate. for-the-menu waits through
  // ContextMenu for the open entry, together with time 4242. gnome-menu goes with update and time
  // 77. newest replaces old. Every other click gets an empty token, seven clicks in all.
  const Step steps[] = {
      {"ProvideXdgActivationToken", "first-click"},
      {"Activate"},
      {"Activate"},  // no token handed over for this click (X11)
      {"ProvideXdgActivationToken", "for-the-menu"},
      {"ContextMenu"},  // the host opens its menu: the token waits for the entry
      {"Event", nullptr, open, 4242},
      {"Event", nullptr, update, 0},  // a host without tokens, nor times
      {"ProvideXdgActivationToken", "gnome-menu"},
      {"Event", nullptr, update, 77},
      {"ProvideXdgActivationToken", "old"},
      {"ProvideXdgActivationToken", "newest"},
      {"Activate"},
      {"Activate"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method);
    std::string error;
    GVariant* reply = nullptr;
    if (std::string(step.method) == "Event") {
      reply = host.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", step.entry, "clicked", g_variant_new_int32(0), step.time), &error);
    } else {
      // A token makes the call ProvideXdgActivationToken(s); otherwise the method takes (ii)
      // coordinates.
      GVariant* params = step.token ? g_variant_new("(s)", step.token) : g_variant_new("(ii)", 10, 10);
      reply = host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", step.method, params, &error);
    }
    // Each step must get a reply, including ContextMenu and the token hand-over.
    ASSERT_NE(reply, nullptr) << error;
    g_variant_unref(reply);
  }
  ASSERT_TRUE(spin_until([&] { return seen.clicks.size() == 7; }));
  using Click = Seen::Click;
  EXPECT_EQ(seen.clicks, (std::vector<Click>{{"Activate", "first-click", 0},
                                             {"Activate", "", 0},
                                             {"open", "for-the-menu", 4242},
                                             {"update", "", 0},
                                             {"update", "gnome-menu", 77},
                                             {"Activate", "newest", 0},
                                             {"Activate", "", 0}}));
}

TEST(TrayStatusNotifier, FollowsTheHostComingAndGoing) {
  Seen seen;
  // The watcher is not started, so nothing owns org.kde.StatusNotifierWatcher yet.
  FakeTrayHost host(/*host_registered=*/false);
  // No watcher on the bus yet: nothing can show the icon.
  auto item = make_item(seen);
  spin_for(100);
  EXPECT_FALSE(item->host_present());
  EXPECT_TRUE(host.registrations.empty());

  // A watcher that appears later gets the registration, but without a host
  // the icon is still invisible.
  host.start_watcher();
  // The item notices the name appear and registers without being restarted.
  ASSERT_TRUE(spin_until([&] { return host.registrations.size() == 1; }));
  spin_for(100);
  EXPECT_FALSE(item->host_present());

  host.set_host_registered(true);
  ASSERT_TRUE(spin_until([&] { return item->host_present(); }));
  host.set_host_registered(false);
  ASSERT_TRUE(spin_until([&] { return !item->host_present(); }));
  host.set_host_registered(true);
  ASSERT_TRUE(spin_until([&] { return item->host_present(); }));

  // The panel goes away, then restarts: the item registers again.
  host.stop_watcher();
  ASSERT_TRUE(spin_until([&] { return !item->host_present(); }));
  host.start_watcher();
  ASSERT_TRUE(spin_until([&] { return host.registrations.size() == 2; }));
  // The item registers again under the same service string.
  EXPECT_EQ(host.registrations[1], host.registrations[0]);
  ASSERT_TRUE(spin_until([&] { return item->host_present(); }));
  // Only changes are reported: the absent state at start and the registration without a host
  // produce no callback. Here that is true, false, true from the signals, false on the release,
  // true on the restart.
  EXPECT_EQ(seen.host_changes, (std::vector<bool>{true, false, true, false, true}));
}

TEST(TrayStatusNotifier, RejectsAnIconWhosePixelsDoNotMatchItsSize) {
  Seen seen;
  auto options = options_for(seen);
  // Seven bytes for a 2x1 icon.
  options.icon_rgba.pop_back();
  std::string error;
  // create returns null and fills error.
  EXPECT_EQ(shell::StatusNotifierItem::create(options, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(TrayStatusNotifier, ItemsFromOneProcessDoNotCollide) {
  FakeTrayHost host(true);
  host.start_watcher();
  Seen a, b;
  auto first = make_item(a);
  first.reset();  // released names and objects can be taken again
  auto second = make_item(b);
  ASSERT_TRUE(spin_until([&] { return !host.registrations.empty(); }));
  ASSERT_TRUE(spin_until([&] { return second->host_present(); }));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // g_test_dbus_up also points DBUS_SESSION_BUS_ADDRESS at the private bus, so session-bus users
  // in this process land there.
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  g_bus_address = g_test_dbus_get_bus_address(bus);
  const int rc = RUN_ALL_TESTS();
  // The item's shared connection outlives the tests; do not wait for it.
  g_test_dbus_stop(bus);
  g_object_unref(bus);
  return rc;
}
