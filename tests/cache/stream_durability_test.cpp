// A stored track is flushed before its rename and the folder after it; once
// the rename is done the track is stored, whatever the folder's flush says.
// The disk's answers are chosen by wrapping fsync in this executable (the
// cache library's calls bind to this wrapper, which hands on to the C
// library unless a test asks for a failure).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "cache/cache_commands.h"
#include "cache/cache_key.h"
#include "cache_test_folder.h"
#include "support/https_test_server.h"

namespace {

// While set, fsync of a folder fails with this error number.
std::atomic<int> g_folder_fsync_error{0};
std::atomic<int> g_folder_fsyncs{0};

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ++g_folder_fsyncs;
    if (const int error = g_folder_fsync_error.load()) {
      errno = error;
      return -1;
    }
  }
  return real(fd);
}

namespace {

using namespace std::chrono_literals;
using namespace cache_test;
using nuvra::cache::cache_key;
using nuvra::test::HttpRequest;
using nuvra::test::HttpsTestServer;
using nuvra::test::Response;

TEST(StreamDurability, AFailedFolderFlushAfterTheRenameStillStoresTheTrack) {
  HttpsTestServer server([](const HttpRequest&, Response& res) {
    res.reply(200, "ID3-kept", {{"Content-Type", "audio/mpeg"}});
  });
  auto options = nuvra::net::stream_client_options("GTK", nuvra::test::default_test_pki().ca_pem);
  options.connect_to = server.connect_to_all();
  auto built = nuvra::net::HttpClient::build(options);
  ASSERT_TRUE(built.client) << built.error;
  TempFolder folder;
  nuvra::cache::AudioCache cache(folder.path(), built.client, {"music.nuvra.test", "nuvra.test"});

  g_folder_fsync_error = EIO;
  g_folder_fsyncs = 0;
  testing::internal::CaptureStderr();
  const auto result = nuvra::cache::warm_stream(cache, "yt:kept", "https://music.nuvra.test/kept");
  const std::string log = testing::internal::GetCapturedStderr();
  g_folder_fsync_error = 0;

  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.value.is_null());
  EXPECT_EQ(g_folder_fsyncs.load(), 1);
  const std::string name = cache_key("yt:kept", "") + ".mp3";
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{name});
  EXPECT_EQ(read_file(folder / name), "ID3-kept");
  // The failure is not lost: it is logged with the folder and the reason.
  EXPECT_NE(log.find(folder.path().string()), std::string::npos) << log;
  EXPECT_NE(log.find("Input/output error"), std::string::npos) << log;
  // And the track is found from now on.
  EXPECT_EQ(nuvra::cache::cached_stream(cache, "yt:kept", "").value, (folder / name).string());
}

}  // namespace
