/*
 * Derives the list of application commands and the origin checks from the command table and the
 * build settings. check_command_permission looks a command up, and for the one access kind shown,
 * main_window_pages, requires the main window's label and an admitted origin; an unknown command
 * or any mismatch gets the channel's refusal text.
 */
#include "app/permissions.h"

#include "app/build_settings.h"
#include "app/commands.h"
#include "app/navigation.h"

#include "common/ascii_text.h"

#include <algorithm>

namespace nuvra {
const std::vector<std::string_view>& application_commands() {
  // Built once, on the first call; entries that the opener runs are left out.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const CommandEntry& command : command_table()) {
      if (command.run != CommandRun::opener) out.push_back(command.name);
    }
    return out;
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
  return std::all_of(rest.begin() + 1, rest.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> check_command_permission(std::string_view command, std::string_view window_label,
                                                    std::string_view origin, const CommandOrigins& origins) {
  const CommandEntry* entry = find_command(command);
  if (entry == nullptr) return shell::command_refusal(command);
  switch (entry->access) {
    case CommandAccess::main_window_pages:
      if (window_label == kMainWindowLabel && is_admitted_origin(origin, origins)) return std::nullopt;
      break;
  }
  return shell::command_refusal(command);
}

}  // namespace nuvra
