#pragma once
// What a click elsewhere (a tray host's panel) hands over so that the window
// it brings up may take the focus from the window that has it: desktops
// refuse to raise a window on its own word (focus stealing prevention).
#include <cstdint>
#include <string>

namespace shell {

struct UserActivation {
  // An xdg-activation token (Wayland), or on X11 a startup notification id,
  // which ends in "_TIME<n>", the click's X server time. Empty when none.
  std::string token;
  // The click's timestamp as the host reports it (a menu entry's event), 0
  // when it gave none. Hosts differ in what it counts, so on X11 it is taken
  // only where it can be an X server time.
  std::uint32_t time = 0;
};

// The X server time to ask for a window with: the click's, where the
// activation names one no later than the server's time now (server_now),
// else server_now itself, which is later than any input the user gave.
std::uint32_t x11_activation_time(const UserActivation& activation, std::uint32_t server_now);

}  // namespace shell
