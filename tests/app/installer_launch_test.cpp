#include "app/installer_launch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace nuvra {
namespace {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

struct Launch {
  Guarded<updates::UpdateState> update;
  std::atomic<bool> quitting{false};
  std::vector<int> exit_codes;
  std::function<void(int)> exit = [this](int code) { exit_codes.push_back(code); };

  void record(const std::filesystem::path& path) {
    update.with([&](updates::UpdateState& s) { s.downloaded_path = path; });
  }
};

TEST(LaunchDownloadedUpdate, WithoutInstallerAnswersMissing) {
  TempFolder dir;
  Launch launch;
  auto result = launch_downloaded_update("main", launch.update, launch.quitting, launch.exit);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "downloaded_update_missing");

  // Recorded, but the file was deleted since.
  launch.record(dir.path() / "gone.exe");
  result = launch_downloaded_update("main", launch.update, launch.quitting, launch.exit);
  EXPECT_EQ(result.error, "downloaded_update_missing");
  EXPECT_FALSE(launch.quitting.load());
  EXPECT_TRUE(launch.exit_codes.empty());
}

TEST(LaunchDownloadedUpdate, GuardsComeFirst) {
  Launch launch;
  auto result = launch_downloaded_update("other", launch.update, launch.quitting, launch.exit);
  EXPECT_EQ(result.error, "window_not_allowed");
  launch.update.poison_for_test();
  result = launch_downloaded_update("main", launch.update, launch.quitting, launch.exit);
  EXPECT_EQ(result.error, "update_lock");
}

TEST(LaunchDownloadedUpdate, StartsTheInstallerWithExactlySilentUpdateThenExits) {
  TempFolder dir;
  const auto out = dir.path() / "args.txt";
  const auto installer = dir.path() / "installer.exe";
  // Records its argument count and arguments, one a line, then renames the
  // record into place so the test never reads half of it.
  write_file(installer, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.string() + ".tmp'\nmv '" + out.string() +
                            ".tmp' '" + out.string() + "'\n");
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all);

  Launch launch;
  launch.record(installer);
  const auto result = launch_downloaded_update("main", launch.update, launch.quitting, launch.exit);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(launch.quitting.load());
  EXPECT_EQ(launch.exit_codes, std::vector<int>{0});

  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(read_file(out), "2\n/S\n/UPDATE\n");
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST(LaunchDownloadedUpdate, InstallerThatCannotStartLeavesEverythingAsItWas) {
  TempFolder dir;
  const auto installer = dir.path() / "not-a-program.exe";
  // Executable bits but no known format: no shell must be asked to run it.
  write_file(installer, "touch '" + (dir.path() / "ran").string() + "'\n");
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all);

  Launch launch;
  launch.record(installer);
  const auto result = launch_downloaded_update("main", launch.update, launch.quitting, launch.exit);
  ASSERT_FALSE(result.ok);
  EXPECT_NE(result.error.find("Exec format error"), std::string::npos) << result.error;
  EXPECT_FALSE(launch.quitting.load());
  EXPECT_TRUE(launch.exit_codes.empty());
  const auto still = launch.update.with([](updates::UpdateState& s) { return s.downloaded_path; });
  EXPECT_EQ(*still, installer);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
}

bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 400 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::filesystem::exists(path);
}

TEST(SpawnDetached, InstallerLivesInASessionOfItsOwn) {
  // The client ends right after starting the installer; whatever then
  // signals the client's process group (a terminal closing, a launcher
  // cleaning up) must not reach the installer half-way through.
  TempFolder dir;
  const auto ids = dir.path() / "ids";
  const auto go = dir.path() / "go";
  const auto alive = dir.path() / "alive";
  const auto installer = dir.path() / "installer.exe";
  // Records its pid, process group and session (fields 1, 5 and 6 of its
  // stat line), waits (bounded) for the test's word, then says it is still
  // alive. The folder is passed as the working folder's name: no quoting.
  write_file(installer, R"(#!/bin/sh
set -- $(cat /proc/$$/stat)
printf '%s %s %s\n' "$1" "$5" "$6" > ids.tmp && mv ids.tmp ids
i=0
while [ ! -e go ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
touch alive
)");
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all);

  // The client: a process group of its own, as a launcher gives it.
  const pid_t client = ::fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    ::setpgid(0, 0);
    // The installer inherits the working folder.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(2);
    ::_exit(spawn_detached(installer, {}) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(client, &status, 0), client);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(wait_for_file(ids));
  std::istringstream in(*read_file(ids));
  pid_t pid = 0, group = 0, session = 0;
  in >> pid >> group >> session;
  EXPECT_EQ(session, pid) << "the installer leads a session of its own";
  EXPECT_EQ(group, pid);
  EXPECT_NE(session, ::getsid(0));

  ::kill(-client, SIGTERM);  // the client's group: nobody is left in it
  write_file(go, "");
  EXPECT_TRUE(wait_for_file(alive)) << "the installer was ended by a signal to the client's group";
}

}  // namespace
}  // namespace nuvra
