#pragma once
// Which commands a page may send over the command channel, from which window
// and from which origin. Only the main window may send commands, and only
// from the embedded pages (app scheme) or from https pages of the service
// host; everything else is refused before any handler runs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/main_window.h"

namespace nuvra {

// The application commands of the command table, the ones the dispatcher
// runs, in the table's order.
const std::vector<std::string_view>& application_commands();

// The origins that may send commands.
struct CommandOrigins {
  std::string app_origin;    // "nuvramusic://localhost"
  std::string service_host;  // https only, any port, exact host (no subdomain)
};

// The compiled-in origins of this build.
CommandOrigins build_command_origins();

// The origin as the engine set it: "nuvramusic://localhost",
// "https://<service host>" or "https://<service host>:<port>". "null" (opaque
// origins: sandboxed and data: frames) and every other origin are refused.
bool is_admitted_origin(std::string_view origin, const CommandOrigins& origins);

// Nothing when the command table grants the command to this window and
// origin; otherwise the command channel's refusal text.
std::optional<std::string> check_command_permission(std::string_view command, std::string_view window_label,
                                                    std::string_view origin, const CommandOrigins& origins);

}  // namespace nuvra
