// Which X server time the window asks to be raised with, from what a tray
// host handed over for the click.
#include "shell/user_activation.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Per the cases, the _TIME digits of the token outrank the entry's time. A candidate is used only
// if it is not later than server_now under 32-bit wraparound: 0xfffffff0 is 32 before 16. Anything
// else gives server_now.
TEST(UserActivation, TheClickTimeWhereItCanBeAnXServerTimeElseTheServersNow) {
  // A server time well above zero, so a click time larger than it counts as later, not as wrapped.
  constexpr std::uint32_t kNow = 500000;
  struct Case {
    const char* name;
    shell::UserActivation activation;
    std::uint32_t server_now;
    std::uint32_t want;
  } const cases[] = {
      {"nothing handed over", {}, kNow, kNow},
      {"GNOME's startup id on X11", {"gnome-shell/NUVRA/1234-0-host_TIME499321", 0}, kNow, 499321},
      {"the id's time outranks the entry's", {"x_TIME499000", 123}, kNow, 499000},
      {"a menu entry's time", {"", 499999}, kNow, 499999},
      {"the click in the same millisecond", {"", kNow}, kNow, kNow},
      {"a Wayland token carries no time", {"3f2a0c1e-wayland-token", 0}, kNow, kNow},
      {"a time after the server's is none (Unix seconds)", {"", 1781234567}, kNow, kNow},
      {"an id's time after the server's", {"x_TIME600000", 0}, kNow, kNow},
      {"the server's clock wrapped after the click", {"", 0xfffffff0u}, 16, 0xfffffff0u},
      {"not a number after _TIME", {"x_TIMEabc", 0}, kNow, kNow},
      {"digits then more", {"x_TIME12x", 0}, kNow, kNow},
      {"_TIME with nothing after it", {"x_TIME", 0}, kNow, kNow},
      {"a number too large", {"x_TIME99999999999", 0}, kNow, kNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE names the case in any failure message.
    EXPECT_EQ(shell::x11_activation_time(c.activation, c.server_now), c.want);
  }
}

}  // namespace
