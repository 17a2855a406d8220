#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "net/http_client.h"
#include "updates/panel_state.h"
#include "updates/update_clients.h"
#include "updates/updater.h"
#include "updates/version.h"

namespace nuvra::updates {
namespace {

// What the check answers for a body that is no acceptable manifest; the JSON
// reader's detail is not passed on.
constexpr std::string_view kUndecodableBody = "error decoding response body";
// A manifest is a few hundred bytes; exactly this many are still read.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr std::string_view kManifestTooLarge = "update_manifest_too_large";

UpdateCheckResult check_result(const UpdateManifest& manifest) {
  return {std::string(kCurrentVersion),      manifest.version, manifest.mandatory, manifest.notes, true,
          is_newer_version(manifest.version)};
}

struct UpdateCheckLoop : std::enable_shared_from_this<UpdateCheckLoop> {
  UpdateCheckLoop(Updater& u, const asio::any_io_executor& ex, MainWindowScript p, BackgroundCheckTiming t)
      : updater(u), timer(ex), prompt(std::move(p)), timing(t) {}

  void wait(std::chrono::milliseconds delay) {
    timer.expires_after(delay);
    timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec) return;  // the runtime is going away
      self->run_once();
      self->wait(self->timing.interval);
    });
  }

  // Errors of a background check are dropped; the next turn tries again.
  void run_once() noexcept {
    try {
      const CommandResult result = fetch_update_manifest(updater);
      if (!result.ok || !result.value.value("updateAvailable", false)) return;
      if (prompt) prompt(update_prompt_script(result.value));
    } catch (...) {
    }
  }

  Updater& updater;
  asio::steady_timer timer;
  MainWindowScript prompt;
  BackgroundCheckTiming timing;
};

}  // namespace

nlohmann::json UpdateCheckResult::to_json() const {
  // nlohmann's default object keeps its keys in byte order, the order the page
  // and the prompt script expect.
  return nlohmann::json{{"currentVersion", current_version},
                        {"latestVersion", latest_version},
                        {"mandatory", mandatory},
                        {"notes", notes},
                        {"ok", ok},
                        {"updateAvailable", update_available}};
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  if (since_epoch.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(since_epoch).count());
}

std::string manifest_url(const InstallerHosts& hosts, std::uint64_t unix_millis) {
  return "https://" + hosts.service_host + std::string(kManifestPath) + "?_ts=" + std::to_string(unix_millis);
}

CommandResult fetch_update_manifest(Updater& updater) {
  const auto built = build_manifest_client(updater.settings());
  if (!built.client) return CommandResult::failure(built.error);

  std::string body;
  net::GetHandlers handlers;
  handlers.on_head = [](const net::ResponseHead& head) -> std::optional<std::string> {
    if (head.status >= 400 && head.status <= 599) return net::http_status_error_text(head.status);
    if (head.content_length && *head.content_length > kMaxManifestBytes) return std::string(kManifestTooLarge);
    return std::nullopt;
  };
  handlers.on_body = [&body](std::span<const char> piece) -> std::optional<std::string> {
    // The body is gathered in memory: a server that sends without end must
    // not be able to fill it.
    if (piece.size() > kMaxManifestBytes - body.size()) return std::string(kManifestTooLarge);
    body.append(piece.data(), piece.size());
    return std::nullopt;
  };
  const std::string url = manifest_url(updater.settings().hosts, unix_millis(std::chrono::system_clock::now()));
  if (auto error = built.client->get(url, handlers)) {
    return CommandResult::failure(std::move(*error));
  }

  auto manifest = read_update_manifest(body);
  if (!manifest) return CommandResult::failure(std::string(kUndecodableBody));
  if (auto code = validate_update_manifest(*manifest, updater.settings().hosts)) {
    return CommandResult::failure(std::move(*code));
  }
  nlohmann::json result = check_result(*manifest).to_json();
  const auto stored = updater.state().with([&](UpdateState& s) { s.manifest = std::move(*manifest); });
  if (!stored) return CommandResult::failure("update_lock");
  return CommandResult::success(std::move(result));
}

CommandResult check_for_updates(Updater& updater, std::string_view window_label) {
  if (window_label != kMainWindowLabel) return CommandResult::failure("window_not_allowed");
  return fetch_update_manifest(updater);
}

void spawn_update_check(Updater& updater, const asio::any_io_executor& executor, MainWindowScript prompt,
                        BackgroundCheckTiming timing) {
  auto task = std::make_shared<UpdateCheckLoop>(updater, executor, std::move(prompt), timing);
  task->wait(timing.first_delay);
}

}  // namespace nuvra::updates
