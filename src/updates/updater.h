#pragma once
// The updater: the release check, the background check task and the
// installer download, with the state they share.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "common/command_result.h"
#include "common/guarded.h"
#include "common/main_window.h"
#include "updates/manifest.h"

namespace nuvra::updates {

// Where the release manifest lives on the service host.
inline constexpr std::string_view kManifestPath = "/downloads/nuvra-music-windows-update.json";

struct UpdaterSettings {
  // Serves the manifest; with the maker's hosts, the hosts an installer may
  // be named on.
  InstallerHosts hosts;
  // The private folder installers are written to. Created 0700 on first use
  // and refused when it is a link or belongs to someone else.
  std::filesystem::path update_folder;
  // PEM roots the update servers must chain to.
  std::string trust_pem;
  // curl CONNECT_TO routes; empty in the shipped program.
  std::vector<std::string> connect_to;
  // The bound on connecting, TLS handshake included, for the check and the
  // download alike; unset keeps the profiles' 15 s.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Whole-exchange limits; unset keeps the client profiles' 12 s and 600 s.
  std::optional<std::chrono::milliseconds> manifest_timeout;
  std::optional<std::chrono::milliseconds> installer_timeout;
  // The installer download's silence limit and the window of its
  // slow-transfer floor; unset keeps the profile's 60 s and 60 s.
  std::optional<std::chrono::milliseconds> installer_stall_timeout;
  std::optional<std::chrono::seconds> installer_slow_window;
};

// The updater's memory: the last manifest that passed its checks, the path of
// the newest verified installer (empty before the first) and whether a
// download is running.
struct UpdateState {
  std::optional<UpdateManifest> manifest;
  std::filesystem::path downloaded_path;
  bool downloading = false;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const UpdaterSettings& settings() const { return settings_; }
  // Poisoned state answers "update_lock" everywhere it is needed.
  Guarded<UpdateState>& state() { return state_; }

 private:
  UpdaterSettings settings_;
  Guarded<UpdateState> state_;
};

// The answer of a successful check. Written as JSON with its keys in byte
// order: currentVersion, latestVersion, mandatory, notes, ok, updateAvailable.
struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  bool mandatory = false;
  std::string notes;
  bool ok = true;
  bool update_available = false;

  nlohmann::json to_json() const;
};

// The answer of a successful download: {ok, path, ready}.
struct UpdateDownloadResult {
  bool ok = true;
  std::string path;
  bool ready = true;

  nlohmann::json to_json() const;
};

// Evaluates a script in the main window. The caller marshals it to the main
// thread and drops it when the window is gone; the updater never waits for it.
using MainWindowScript = std::function<void(std::string script)>;

// Fetches and checks the manifest and stores it. Answers the
// UpdateCheckResult as JSON or an error text; on failure the state is left as it was. Blocks the calling
// worker thread for up to the manifest time-out. A body over 1 MiB is
// refused with "update_manifest_too_large" as soon as it is known to be.
CommandResult fetch_update_manifest(Updater& updater);

// The check_for_updates command.
CommandResult check_for_updates(Updater& updater, std::string_view window_label);

// The download_update command: settles the release, streams its installer
// into the update folder while hashing it, verifies the digest and records
// the installer's path. Panel states go to `push` as update-state scripts.
// Answers the UpdateDownloadResult as JSON or an error text. Blocks the calling worker thread.
CommandResult download_update(Updater& updater, std::string_view window_label, const MainWindowScript& push);

struct BackgroundCheckTiming {
  std::chrono::milliseconds first_delay = std::chrono::seconds(8);
  // Counted from the end of each check.
  std::chrono::milliseconds interval = std::chrono::hours(4);
};

// Starts the background check loop on `executor`: after the first delay, then
// again an interval after each check has ended. A newer release makes it hand
// the prompt script to `prompt`; errors are dropped. It keeps running while the
// executor's context runs; the updater must outlive that context.
void spawn_update_check(Updater& updater, const asio::any_io_executor& executor, MainWindowScript prompt,
                        BackgroundCheckTiming timing = {});

// The per-user private update folder:
// "$XDG_CACHE_HOME/com.kelmora.nuvramusic.desktop/NUVRA Music Updates", with
// the cache folder defaulting to "~/.cache". Empty when no home is known.
std::filesystem::path default_update_folder();

// The installer's file name for a release version, or nothing when the
// version is not a plain release text (letters, digits, ".", "-", "+").
std::optional<std::string> installer_file_name(std::string_view version);

}  // namespace nuvra::updates
