#include "app/installer_launch.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/window_commands.h"

extern char** environ;

namespace nuvra {

std::optional<std::string> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions)) {
    return std::generic_category().message(err);
  }
  // The installer gets the standard streams and nothing else of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  if (int err = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return std::generic_category().message(err);
  }
  // A session of its own: this program ends right after the start, and a
  // signal to its process group or a hang-up of its terminal must not end
  // the installer half-way through.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn executes the file itself: unlike execvp it never hands a file
  // it cannot execute to /bin/sh.
  const int err = posix_spawn(&pid, owned.front().c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
  }
  return std::nullopt;
}

const std::vector<std::string>& installer_arguments() {
  static const std::vector<std::string> args = {"/S", "/UPDATE"};
  return args;
}

CommandResult launch_downloaded_update(std::string_view window_label, Guarded<updates::UpdateState>& update,
                                       std::atomic<bool>& quitting, const std::function<void(int)>& exit,
                                       const SpawnProcess& spawn) {
  if (auto error = ensure_main_window(window_label)) return CommandResult::failure(*error);

  // The existence test runs under the lock, so a download finishing at the
  // same moment cannot swap the file between the test and the copy.
  const auto installer = update.with([](updates::UpdateState& state) -> std::optional<std::filesystem::path> {
    if (state.downloaded_path.empty()) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::exists(state.downloaded_path, ec)) return std::nullopt;
    return state.downloaded_path;
  });
  if (!installer) return CommandResult::failure("update_lock");
  if (!*installer) return CommandResult::failure("downloaded_update_missing");

  if (auto error = spawn(**installer, installer_arguments())) {
    return CommandResult::failure(std::move(*error));
  }
  quitting.store(true, std::memory_order_relaxed);
  if (exit) exit(0);
  return CommandResult::success(nullptr);
}

}  // namespace nuvra
