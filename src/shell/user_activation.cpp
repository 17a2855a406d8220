#include "shell/user_activation.h"

#include <charconv>

namespace shell {
namespace {

// The X server time a startup notification id ends in ("…_TIME<n>"), or 0.
std::uint32_t startup_id_time(const std::string& startup_id) {
  const auto at = startup_id.rfind("_TIME");
  if (at == std::string::npos) return 0;
  const char* first = startup_id.data() + at + 5;
  const char* last = startup_id.data() + startup_id.size();
  std::uint32_t time = 0;
  const auto [end, error] = std::from_chars(first, last, time);
  if (error != std::errc() || end != last || first == last) return 0;
  return time;
}

}  // namespace

std::uint32_t x11_activation_time(const UserActivation& activation, std::uint32_t server_now) {
  std::uint32_t clicked = startup_id_time(activation.token);
  if (clicked == 0) clicked = activation.time;
  // X server times wrap around; a time "after" the server's now is no X
  // server time at all (some hosts send Unix seconds), and a window asking
  // with it would be refused, or would outrank the user's later input.
  if (clicked != 0 && static_cast<std::int32_t>(server_now - clicked) >= 0) return clicked;
  return server_now;
}

}  // namespace shell
