// The session file reaches the disk before its name does, and its name
// before the command answers: fsync of the ".part" file, the rename, then
// fsync of the folder. The order is watched by wrapping fsync and rename in
// this executable (the application library's calls bind to these wrappers,
// which hand on to the C library); the wrapper can also fail the folder's
// flush, as a file system that reports an I/O error there does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/session_store.h"
#include "test_support.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_calls;
std::atomic<bool> g_fail_folder_sync{false};

void record(std::string call) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back(std::move(call));
}

std::string fd_path(int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  record("fsync " + fd_path(fd));
  struct stat st {};
  if (g_fail_folder_sync && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
  record(std::string("rename ") + from + " -> " + to);
  return real(from, to);
}

namespace nuvra {
namespace {

TEST(SessionFileDurability, FileSyncedBeforeRenameFolderAfter) {
  testing_support::TempFolder dir;
  // In canonical form, as /proc names the open files.
  const auto data = std::filesystem::canonical(dir.path());
  const auto session = data / "session.txt";
  auto state = testing_support::make_state(data);
  {
    std::lock_guard lock(g_mutex);
    g_calls.clear();
  }
  ASSERT_TRUE(set_session_token(*state, "a.b.c").ok);
  std::vector<std::string> calls;
  {
    std::lock_guard lock(g_mutex);
    calls = g_calls;
  }
  const std::vector<std::string> want = {
      "fsync " + session.string() + ".part",
      "rename " + session.string() + ".part -> " + session.string(),
      "fsync " + data.string(),
  };
  EXPECT_EQ(calls, want);
}

// The rename is the moment the new token is stored: a folder flush that
// fails after it is logged, and the command, the memory and the page's
// later documents all carry the new token.
TEST(SessionFileDurability, FolderFlushFailingAfterTheRenameIsLoggedOnly) {
  testing_support::TempFolder dir;
  const auto session = dir.path() / "session.txt";
  auto state = testing_support::make_state(dir.path(), "old.token");
  App app{*state};
  std::vector<std::string> changed;
  app.session_token_changed = [&](const std::string& t) { changed.push_back(t); };

  struct Answer {
    bool answered = false, ok = false;
    nlohmann::ordered_json value;
    std::string error;
  } answer;
  shell::Invocation invocation("set_session_token", {{"token", "new.token"}}, "nuvramusic://localhost", "main",
                               [&](bool ok, nlohmann::ordered_json value, std::string error) {
                                 answer = {true, ok, std::move(value), std::move(error)};
                               });
  g_fail_folder_sync = true;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(dispatch_command(app, nullptr, std::move(invocation)));
  const std::string log = testing::internal::GetCapturedStderr();
  g_fail_folder_sync = false;

  ASSERT_TRUE(answer.answered);
  EXPECT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(testing_support::read_file(session), "new.token");
  EXPECT_EQ(get_session_token(*state).value, "new.token");
  EXPECT_EQ(changed, std::vector<std::string>{"new.token"});
  EXPECT_NE(log.find("Input/output error"), std::string::npos) << log;
}

}  // namespace
}  // namespace nuvra
