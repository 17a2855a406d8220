/*
 * Puts a tray icon on the session bus under the StatusNotifierItem protocol and tracks whether a
 * tray host can show it. create checks the icon buffer, converts it to ARGB, exports the item
 * object and a dbusmenu menu, claims a bus name unique to the process and the item, and watches
 * for the watcher. Registration with the watcher happens once the name is owned and the watcher is
 * present. After a registration, a watcher appearance or a host signal, the watcher's
 * IsStatusNotifierHostRegistered property is read to update host, which on_host_changed reports.
 * Clicks on the icon and on menu entries reach the options' callbacks together with the last token
 * the host provided.
 */
#include "shell/status_notifier.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace shell {
namespace {

// Object paths of the item and of its menu; the Menu property hands out kMenuPath.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
// Well-known name, path and interface of the watcher; registration and the host query go to them.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";

// The exported interface: the property names here are the ones property() answers, and its methods
// arrive at on_method.
constexpr char kIntrospection[] = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ProvideXdgActivationToken">
      <arg name="token" type="s" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)XML";

// Counts the items made in this process, so that two items of one process get distinct bus names.
std::atomic<int> g_item_counter{0};

// An empty a(iiay) array, the value of every pixmap property that carries no image.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

std::vector<unsigned char> rgba_to_argb_network_order(const std::vector<unsigned char>& rgba) {
  // Bytes after the last whole pixel are dropped: a 10-byte input gives 8 output bytes.
  std::vector<unsigned char> out(rgba.size() - rgba.size() % 4);
  // Each pixel moves its alpha to the front: R,G,B,A bytes 10 20 30 40 become 40 10 20 30.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

// Its address is the user data of every bus registration, so ~Impl undoes each registration before
// the object goes away.
struct StatusNotifierItem::Impl {
  // User data of one menu entry's activation signal, so the handler knows which id was chosen;
  // ~Impl clears impl so that a late signal does nothing.
  struct MenuBinding {
    Impl* impl;
    std::string id;
  };

  StatusNotifierOptions options;
  // Converted once in create and reused on every IconPixmap read.
  std::vector<unsigned char> argb;
  // Stays empty when there is no session bus, and bus_name() then reports it empty.
  std::string bus_name;

  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  GCancellable* cancellable = nullptr;
  // Registration, name-owning, name-watching and subscription handles; zero means it was never set
  // up, and ~Impl then skips it.
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  guint host_signal_id = 0;
  // Both flags must be true before register_with_watcher sends anything.
  bool name_owned = false;
  bool watcher_present = false;
  // The value last reported through on_host_changed, and returned by host_present().
  bool host = false;
  // The host's last token, for the click it handed it over for: an
  // Activate, or a menu entry the host's own menu sends (Event).
  std::string activation_token;

  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  // Owned here so the pointers given to g_signal_connect stay valid while the menu exists.
  std::vector<std::unique_ptr<MenuBinding>> bindings;

  ~Impl() {
    if (cancellable != nullptr) {
      // Cancelling first makes pending watcher calls finish with the cancelled error, and their
      // callbacks then return without touching this object.
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (host_signal_id != 0) g_dbus_connection_signal_unsubscribe(bus, host_signal_id);
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (own_id != 0) g_bus_unown_name(own_id);
    if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
    // The menu items may outlive this object; a cleared impl makes on_item_activated ignore them.
    for (auto& b : bindings) b->impl = nullptr;
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (menu_root != nullptr) g_object_unref(menu_root);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
  }

  GVariant* icon_pixmaps() const {
    if (argb.empty()) return empty_pixmaps();
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    // create checked that argb holds width×height×4 bytes, so a 16×16 icon carries 1024.
    GVariant* one = g_variant_new("(ii@ay)", options.icon_width, options.icon_height, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
  }

  GVariant* property(const char* name) const {
    // The item always reports category ApplicationStatus and status Active; no attention state is
    // used.
    if (std::strcmp(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
    if (std::strcmp(name, "Id") == 0) return g_variant_new_string(options.id.c_str());
    if (std::strcmp(name, "Title") == 0) return g_variant_new_string(options.title.c_str());
    if (std::strcmp(name, "Status") == 0) return g_variant_new_string("Active");
    if (std::strcmp(name, "WindowId") == 0) return g_variant_new_int32(0);
    if (std::strcmp(name, "IconPixmap") == 0) return icon_pixmaps();
    if (std::strcmp(name, "ToolTip") == 0) {
      // The tooltip has no icon name or pixmap; its title field carries options.tooltip and its
      // description stays empty.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), options.tooltip.c_str(), "");
    }
    // A left click must reach Activate, not open the menu.
    if (std::strcmp(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
    if (std::strcmp(name, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
    if (std::strcmp(name, "OverlayIconPixmap") == 0 || std::strcmp(name, "AttentionIconPixmap") == 0) {
      return empty_pixmaps();
    }
    // Only pixmaps are offered, so every named-icon property is an empty string.
    if (std::strcmp(name, "IconName") == 0 || std::strcmp(name, "OverlayIconName") == 0 ||
        std::strcmp(name, "AttentionIconName") == 0 || std::strcmp(name, "AttentionMovieName") == 0) {
      return g_variant_new_string("");
    }
    // An unknown name gives null, which on_get_property turns into an unknown-property error.
    return nullptr;
  }

  // The callback fires only on a real change, so repeated answers with the same value stay silent.
  void set_host(bool present) {
    if (present == host) return;
    host = present;
    if (options.on_host_changed) options.on_host_changed(present);
  }

  // --- bus callbacks -------------------------------------------------------

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Every method gets an empty reply at once, before it is handled, including the ones ignored
    // below.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A Wayland host hands over the token of the click before the call the
    // click makes: only a window activated with it may take the focus from
    // the host's panel. GNOME's sends it before the menu's Event too,
    // Plasma's with the right click that opens the menu, so it waits for
    // whichever comes; a newer one replaces it.
    if (std::strcmp(method, "ProvideXdgActivationToken") == 0) {
      const char* token = nullptr;
      g_variant_get(parameters, "(&s)", &token);
      self->activation_token = token;
      return;
    }
    // Middle click, scroll and the host's own request to show a context menu
    // (the host draws the exported menu itself) have no meaning here.
    if (std::strcmp(method, "Activate") == 0 && self->options.on_activate) {
      // Activate carries no timestamp, so the activation's time is 0; its x and y are not used.
      self->options.on_activate(self->take_activation(0));
    }
  }

  // Moves the stored token out and clears it, so a token serves one click at most; an Activate
  // with no fresh token gets an empty one.
  UserActivation take_activation(std::uint32_t time) {
    UserActivation activation{std::move(activation_token), time};
    activation_token.clear();
    return activation;
  }

  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                   GError** error, gpointer data) {
    // Properties are computed on every read, so nothing here has to be kept in step with the
    // options.
    GVariant* value = static_cast<Impl*>(data)->property(name);
    if (value == nullptr) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    }
    return value;
  }

  static void on_name_acquired(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->name_owned = true;
    // Does nothing if the watcher has not appeared yet; on_watcher_appeared tries again then.
    self->register_with_watcher();
  }

  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = true;
    self->register_with_watcher();
    // Asks about the host now instead of waiting for the registration's reply, because the watcher
    // may already have one.
    self->refresh_host();
  }

  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = false;
    // Without a watcher no host can be reported, so the icon counts as unseen until a watcher
    // appears again.
    self->set_host(false);
  }

  static void on_host_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
                             gpointer data) {
    // Other watcher signals, such as item registrations, do not change whether a host exists.
    if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0 ||
        std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) {
      static_cast<Impl*>(data)->refresh_host();
    }
  }

  // A watcher that appears after us (panel restarted, session still coming
  // up) must learn of the item again: registration is per watcher instance.
  void register_with_watcher() {
    // Called from both on_name_acquired and on_watcher_appeared; whichever of the two comes second
    // does the registering.
    if (!name_owned || !watcher_present) return;
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                           &on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) g_variant_unref(reply);
    // A registration that failed for any reason other than cancellation still goes on to ask about
    // the host.
    if (error != nullptr) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      // A cancellation comes only from ~Impl, so data no longer points to a live object.
      if (cancelled) return;
    }
    // The watcher may have answered only now that a host exists.
    static_cast<Impl*>(data)->refresh_host();
  }

  void refresh_host() {
    if (!watcher_present) return;
    // Reads the watcher's property through the standard Properties interface, expecting a (v)
    // reply.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &on_host_property, this);
  }

  static void on_host_property(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A failed query counts as no host, except on cancellation, when the object is already gone.
    if (reply == nullptr) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (!cancelled) static_cast<Impl*>(data)->set_host(false);
      return;
    }
    auto* self = static_cast<Impl*>(data);
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    // A value that is not a boolean counts as no host.
    const bool present = g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    // If the watcher vanished while the call was on its way, on_watcher_vanished already reported
    // false, and this late answer must not bring the host back.
    if (self->watcher_present) self->set_host(present);
  }

  static void on_item_activated(DbusmenuMenuitem*, guint timestamp, gpointer data) {
    auto* binding = static_cast<MenuBinding*>(data);
    if (binding->impl != nullptr && binding->impl->options.on_menu_item) {
      // The entry's timestamp goes into the activation together with any token the host sent just
      // before.
      binding->impl->options.on_menu_item(binding->id, binding->impl->take_activation(timestamp));
    }
  }

  // Builds a flat menu: each entry becomes a direct child of a root that shows its children as a
  // submenu.
  void build_menu() {
    menu_root = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(menu_root, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (const TrayMenuEntry& entry : options.menu) {
      DbusmenuMenuitem* child = dbusmenu_menuitem_new();
      // An empty id marks a separator, which gets no label and no activation handler.
      if (entry.id.empty()) {
        dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
        // One binding for each labelled entry: entries show, separator, quit give three children
        // and two bindings.
        bindings.push_back(std::make_unique<MenuBinding>(MenuBinding{this, entry.id}));
        g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&on_item_activated),
                         bindings.back().get());
      }
      dbusmenu_menuitem_child_append(menu_root, child);
      g_object_unref(child);  // the parent holds it
    }
    // The server exports the tree at kMenuPath, the path that the Menu property names.
    menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server, menu_root);
  }
};

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(StatusNotifierOptions options, std::string* error) {
  // Multiplied in size_t so that large dimensions cannot overflow int; a 22×22 icon expects 1936
  // bytes.
  const auto expected = static_cast<std::size_t>(options.icon_width) * static_cast<std::size_t>(options.icon_height) *
                        4;
  // A 0×0 icon with an empty buffer passes and gives an item with no pixmap.
  if (options.icon_width < 0 || options.icon_height < 0 || options.icon_rgba.size() != expected) {
    if (error != nullptr) *error = "tray icon: pixel buffer does not match its size";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->argb = rgba_to_argb_network_order(impl->options.icon_rgba);

  GError* bus_error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (impl->bus == nullptr) {
    // No session bus: no tray host can exist, which host_present() reports.
    g_clear_error(&bus_error);
    // No object or name is set up, and bus_name stays empty.
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
  }
  Impl* self = impl.get();
  self->cancellable = g_cancellable_new();
  self->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Method calls and property reads go to the static handlers with self as user data; no property
  // can be written.
  static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_get_property, nullptr, {}};
  GError* reg_error = nullptr;
  self->object_id = g_dbus_connection_register_object(self->bus, kItemPath,
                                                      g_dbus_node_info_lookup_interface(self->node, kItemInterface),
                                                      &vtable, self, nullptr, &reg_error);
  // A failed export ends creation; freeing impl releases the bus, node and cancellable set up so
  // far.
  if (self->object_id == 0) {
    if (error != nullptr) *error = std::string("tray icon: ") + reg_error->message;
    g_error_free(reg_error);
    return nullptr;
  }
  self->build_menu();

  // The second item of process 4321, for example, is named org.kde.StatusNotifierItem-4321-2.
  self->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_item_counter);
  // on_name_acquired sets name_owned and tries to register; losing the name has no handler.
  self->own_id = g_bus_own_name_on_connection(self->bus, self->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                              &Impl::on_name_acquired, nullptr, self, nullptr);
  // Receives every signal the watcher sends on its path; on_host_signal keeps only the host ones.
  self->host_signal_id = g_dbus_connection_signal_subscribe(self->bus, kWatcherName, kWatcherInterface, nullptr,
                                                            kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            &Impl::on_host_signal, self, nullptr);
  // GIO also calls on_watcher_appeared when the watcher already owns its name, so the first
  // registration needs no separate call here.
  self->watch_id = g_bus_watch_name_on_connection(self->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Impl::on_watcher_appeared, &Impl::on_watcher_vanished, self,
                                                  nullptr);
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifierItem::~StatusNotifierItem() = default;

// Stays false without a session bus, because no watcher callback ever runs.
bool StatusNotifierItem::host_present() const { return impl_->host; }
const std::string& StatusNotifierItem::bus_name() const { return impl_->bus_name; }

}  // namespace shell
