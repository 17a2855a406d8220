#include "app/permissions.h"

#include "app/build_settings.h"
#include "app/navigation.h"

#include "common/ascii_text.h"

#include <algorithm>

namespace nuvra {
const std::vector<std::string_view>& application_commands() {
  static const std::vector<std::string_view> names = {
      "get_session_token", "set_session_token",      "cached_stream",     "warm_stream",
      "cache_status",      "clear_audio_cache",      "window_start_drag", "window_minimize",
      "window_toggle_maximize", "window_close",      "check_for_updates", "download_update",
      "launch_downloaded_update", "audio_output_available",
  };
  return names;
}

const std::vector<std::string_view>& granted_commands() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all = application_commands();
    all.push_back(kOpenUrlCommand);
    std::sort(all.begin(), all.end());
    return all;
  }();
  return names;
}

CommandOrigins build_command_origins() {
  return {std::string(kAppScheme) + "://localhost", build_settings().service_host};
}

bool is_admitted_origin(std::string_view origin, const CommandOrigins& origins) {
  if (!origins.app_origin.empty() && origin == origins.app_origin) return true;
  constexpr std::string_view kHttps = "https://";
  if (origins.service_host.empty() || !origin.starts_with(kHttps)) return false;
  std::string_view rest = origin.substr(kHttps.size());
  const std::string_view& host = origins.service_host;
  if (rest.size() < host.size() || !ascii::equals_ignoring_case(rest.substr(0, host.size()), host)) {
    return false;
  }
  rest.remove_prefix(host.size());
  if (rest.empty()) return true;
  // Only a port may follow the host: ":" and 1 to 5 digits.
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
  return std::all_of(rest.begin() + 1, rest.end(),
                     [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::optional<std::string> check_command_permission(std::string_view command,
                                                    std::string_view window_label,
                                                    std::string_view origin,
                                                    const CommandOrigins& origins) {
  const auto& granted = granted_commands();
  const bool known = std::binary_search(granted.begin(), granted.end(), command);
  if (!known || window_label != kMainWindowLabel || !is_admitted_origin(origin, origins)) {
    return acl_refusal_text(command);
  }
  return std::nullopt;
}

}  // namespace nuvra
