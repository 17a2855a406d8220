#pragma once
// A tray icon on the freedesktop StatusNotifierItem protocol over the session
// bus, with its menu exported through libdbusmenu. The desktop's tray host
// (a panel applet) draws it; this object only answers on the bus.
//
// Lives on the GLib main thread: every callback comes from the default main
// context.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/user_activation.h"

namespace shell {

struct TrayMenuEntry {
  std::string id;     // handed to on_menu_item; empty for a separator
  std::string label;  // ignored for a separator

  static TrayMenuEntry item(std::string id, std::string label) { return {std::move(id), std::move(label)}; }
  static TrayMenuEntry separator() { return {}; }
};

struct StatusNotifierOptions {
  std::string id;  // the item's application id, stable across runs
  std::string title;
  std::string tooltip;
  // Straight RGBA, rows top down without padding; may be empty (no pixmap).
  int icon_width = 0;
  int icon_height = 0;
  std::vector<unsigned char> icon_rgba;
  std::vector<TrayMenuEntry> menu;

  // A menu entry was chosen, or the icon's primary click came (the host
  // sends it on release). Either goes with what the host handed over for
  // it: the last xdg-activation token since the previous of these calls
  // (ProvideXdgActivationToken: a Wayland host sends it before the click's
  // call, also before a click in the menu it draws; on X11 some hosts hand a
  // startup id instead, others nothing), and a menu entry's timestamp.
  std::function<void(const std::string& id, const UserActivation& activation)> on_menu_item;
  std::function<void(const UserActivation& activation)> on_activate;
  // Called whenever the answer of host_present() changes.
  std::function<void(bool present)> on_host_changed;
};

class StatusNotifierItem {
 public:
  // Exports the item and its menu on the session bus and registers with the
  // StatusNotifierWatcher now or whenever one appears. Fails only when the
  // options cannot be represented (icon size and buffer disagree); without a
  // session bus the item exists but no host can ever show it.
  static std::unique_ptr<StatusNotifierItem> create(StatusNotifierOptions options, std::string* error);

  // True while a watcher is on the bus and reports a registered tray host,
  // i.e. while the icon can actually be seen and clicked.
  bool host_present() const;

  // The bus name the item is exported under (empty without a session bus).
  const std::string& bus_name() const;

  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  struct Impl;

 private:
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ARGB32 in network byte order, as the protocol's pixmaps carry it.
std::vector<unsigned char> rgba_to_argb_network_order(const std::vector<unsigned char>& rgba);

}  // namespace shell
