// The session file reaches the disk before its name does, and its name
// before the command answers: fsync of the ".part" file, the rename, then
// fsync of the folder. The order is watched by wrapping fsync and rename in
// this executable (the application library's calls bind to these wrappers,
// which hand on to the C library).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/session_store.h"
#include "test_support.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_calls;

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
  testing_support::TempDir dir;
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

}  // namespace
}  // namespace nuvra
