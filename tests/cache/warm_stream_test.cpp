// warm_stream against a real HTTPS server on loopback: download outcomes,
// the ".part" discipline, redirects, time-outs and the one-download-per-key
// rule.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <future>
#include <map>
#include <thread>

#include "cache/cache_commands.h"
#include "cache/cache_folder.h"
#include "cache/cache_key.h"
#include "cache_test_folder.h"
#include "support/https_test_server.h"
#include "support/small_disk.h"

namespace {

using namespace std::chrono_literals;
using namespace cache_test;
using nuvra::cache::AudioCache;
using nuvra::cache::cache_key;
using nuvra::cache::MAX_STREAM_BYTES;
using nuvra::test::Headers;
using nuvra::test::HttpRequest;
using nuvra::test::HttpsTestServer;
using nuvra::test::Response;

class WarmStreamTest : public ::testing::Test {
 protected:
  // Routes by path; unknown paths answer 404.
  std::mutex routes_mutex;
  std::map<std::string, HttpsTestServer::Handler> routes;
  HttpsTestServer server{[this](const HttpRequest& req, Response& res) {
    HttpsTestServer::Handler h;
    {
      std::lock_guard lock(routes_mutex);
      auto path = req.target.substr(0, req.target.find('?'));
      if (auto it = routes.find(path); it != routes.end()) h = it->second;
    }
    if (h) h(req, res);
    else res.reply(404, "no such stream");
  }};
  TempFolder folder;
  std::unique_ptr<AudioCache> cache;

  void SetUp() override { make_cache(15s); }

  // The profile's 15 s to connect and 60 s of silence, shortened where a test needs it.
  void make_cache(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds stall_timeout = 60s,
                  const fs::path& dir = {}) {
    auto options = nuvra::net::stream_client_options("GTK", nuvra::test::default_test_pki().ca_pem);
    options.connect_timeout = connect_timeout;
    options.stall_timeout = stall_timeout;
    options.connect_to = server.connect_to_all();
    auto built = nuvra::net::HttpClient::build(options);
    ASSERT_TRUE(built.client) << built.error;
    cache = std::make_unique<AudioCache>(dir.empty() ? folder.path() : dir, built.client,
                                         nuvra::cache::StreamHosts{"music.nuvra.test", "nuvra.test"});
  }

  void route(const std::string& path, HttpsTestServer::Handler h) {
    std::lock_guard lock(routes_mutex);
    routes[path] = std::move(h);
  }

  nuvra::CommandResult warm(const std::string& track, const std::string& path) {
    return nuvra::cache::warm_stream(*cache, track, "https://music.nuvra.test" + path);
  }

  std::vector<std::string> files() { return names_in(folder.path()); }
  size_t keys_in_flight() {
    return *cache->in_flight_keys.with([](std::set<std::string>& s) { return s.size(); });
  }
};

TEST_F(WarmStreamTest, StoresTheStreamUnderItsKeyAndExtension) {
  route("/s/1", [](const HttpRequest&, Response& res) {
    res.reply(200, "ID3-whole-track", {{"Content-Type", "Audio/MPEG; charset=binary"}});
  });
  auto result = warm(" yt:1 ", "/s/1?sig=abc");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.value.is_null());
  const std::string key = cache_key("yt:1", "");
  EXPECT_EQ(files(), std::vector<std::string>{key + ".mp3"});
  EXPECT_EQ(read_file(folder / (key + ".mp3")), "ID3-whole-track");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/s/1?sig=abc");
  EXPECT_EQ(req.header("User-Agent"), "NUVRA-Music-GTK/1.0 Windows");
  EXPECT_EQ(keys_in_flight(), 0u);

  // The next lookup finds it.
  auto hit = nuvra::cache::cached_stream(*cache, "yt:1", "");
  EXPECT_EQ(hit.value, (folder / (key + ".mp3")).string());
}

TEST_F(WarmStreamTest, AnAddressWithSpacesIsFetchedWithPercentTwenty) {
  route("/s/My%20Song.mp3", [](const HttpRequest&, Response& res) {
    res.reply(200, "spaced", {{"Content-Type", "audio/mpeg"}});
  });
  const std::string url = " https://music.nuvra.test/s/My Song.mp3?t=a b";
  auto result = nuvra::cache::warm_stream(*cache, "", url);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(server.requests().at(0).target, "/s/My%20Song.mp3?t=a%20b");
  // The key still comes from the address as the page sent it.
  EXPECT_EQ(files(), std::vector<std::string>{cache_key("", url) + ".mp3"});
}

TEST_F(WarmStreamTest, MediaTypesChooseTheExtension) {
  const std::pair<std::optional<std::string>, std::string> table[] = {
      {"audio/flac", "flac"}, {"video/mp4", "m4a"}, {std::nullopt, "mp3"}, {"audio/x-wav", "mp3"},
      {"audio/webm;codecs=opus", "webm"}};
  int n = 0;
  for (const auto& [type, ext] : table) {
    const std::string path = "/t/" + std::to_string(n++);
    route(path, [type = type](const HttpRequest&, Response& res) {
      nuvra::test::Headers headers;
      if (type) headers.emplace_back("Content-Type", *type);
      res.reply(200, "data", headers);
    });
    auto result = warm(path, path);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(fs::exists(folder / (cache_key(path, "") + "." + ext))) << type.value_or("<none>");
  }
}

TEST_F(WarmStreamTest, RefusedAnswersLeaveNothing) {
  route("/html", [](const HttpRequest&, Response& res) {
    res.reply(200, "<html>", {{"Content-Type", "text/html"}});
  });
  route("/video", [](const HttpRequest&, Response& res) {
    res.reply(200, "webm", {{"Content-Type", "video/webm"}});
  });
  route("/empty-type", [](const HttpRequest&, Response& res) {
    res.reply(200, "x", {{"Content-Type", ""}});
  });
  route("/500", [](const HttpRequest&, Response& res) { res.reply(500, "oops", {{"Content-Type", "audio/mpeg"}}); });
  route("/empty", [](const HttpRequest&, Response& res) { res.reply(200, "", {{"Content-Type", "audio/mpeg"}}); });
  route("/empty-chunked", [](const HttpRequest&, Response& res) { res.head(200, {{"Content-Type", "audio/ogg"}}); });
  route("/declared-too-large", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, MAX_STREAM_BYTES + 1);
    res.send_repeated('x', 100000);
  });
  route("/redirect-to-404", [](const HttpRequest&, Response& res) { res.redirect(302, "https://nuvra.test/missing"); });

  const std::pair<std::string, std::string> table[] = {
      {"/missing", "stream_http_404"},
      {"/redirect-to-404", "stream_http_404"},
      {"/500", "stream_http_500"},
      {"/html", "stream_content_type_not_allowed"},
      {"/video", "stream_content_type_not_allowed"},
      {"/empty-type", "stream_content_type_not_allowed"},
      {"/empty", "empty_stream"},
      {"/empty-chunked", "empty_stream"},
      {"/declared-too-large", "stream_too_large"},
  };
  for (const auto& [path, error] : table) {
    auto result = warm(path, path);
    EXPECT_FALSE(result.ok) << path;
    EXPECT_EQ(result.error, error) << path;
    EXPECT_TRUE(files().empty()) << path;
    EXPECT_EQ(keys_in_flight(), 0u) << path;
  }
}

TEST_F(WarmStreamTest, TheSizeLimitIsExact) {
  route("/exact", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, MAX_STREAM_BYTES);
    res.send_repeated('a', MAX_STREAM_BYTES);
  });
  route("/one-more", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}});  // chunked: no declared length
    res.send_repeated('b', MAX_STREAM_BYTES + 1);
  });
  auto stored = warm("exact", "/exact");
  ASSERT_TRUE(stored.ok) << stored.error;
  const fs::path file = folder / (cache_key("exact", "") + ".mp3");
  EXPECT_EQ(fs::file_size(file), MAX_STREAM_BYTES);
  fs::remove(file);

  auto refused = warm("one-more", "/one-more");
  EXPECT_EQ(refused.error, "stream_too_large");
  EXPECT_TRUE(files().empty());  // the ".part" is gone as well
}

TEST_F(WarmStreamTest, StalePartFileIsReplacedAndAFailedBodyRemovesIt) {
  const std::string key = cache_key("yt:p", "");
  write_file(folder / (key + ".part"), std::string(100000, 'O'));  // left by an earlier attempt
  route("/cut", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/ogg"}}, 50000);
    res.send_repeated('c', 20000);
    res.abort();
  });
  auto cut = warm("yt:p", "/cut");
  EXPECT_FALSE(cut.ok);
  EXPECT_FALSE(cut.error.empty());
  // The failed attempt took the old file over and removed it with its own bytes.
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(nuvra::cache::cached_stream(*cache, "yt:p", "").value, nullptr);

  route("/cut", [](const HttpRequest&, Response& res) { res.reply(200, "OggS-good", {{"Content-Type", "audio/ogg"}}); });
  auto ok = warm("yt:p", "/cut");
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(files(), std::vector<std::string>{key + ".ogg"});
  EXPECT_EQ(read_file(folder / (key + ".ogg")), "OggS-good");
}

TEST_F(WarmStreamTest, ABodyEndingWithItsConnectionIsStoredOnlyAfterCloseNotify) {
  using nuvra::test::Framing;
  const Headers mp3{{"Content-Type", "audio/mpeg"}};
  const std::string body = "ID3-the-whole-track";
  const struct {
    const char* path;
    std::function<void(Response&)> serve;
    std::optional<std::string> error;  // none: stored whole; "": any error
  } cases[] = {
      // The connection's end is the body's end, and TLS says it was meant.
      {"/close-clean",
       [&](Response& res) {
         res.head(200, mp3, std::nullopt, Framing::close_delimited);
         res.send(body);
       },
       std::nullopt},
      // The same bytes, then the connection drops without close_notify:
      // nothing tells this from a track cut short.
      {"/close-cut",
       [&](Response& res) {
         res.head(200, mp3, std::nullopt, Framing::close_delimited);
         res.send(body);
         res.cut();
       },
       "stream_end_unconfirmed"},
      {"/close-reset",
       [&](Response& res) {
         res.head(200, mp3, std::nullopt, Framing::close_delimited);
         res.send(body);
         res.abort();
       },
       ""},
      // A declared length or the last chunk ends the body before any close.
      {"/length-then-cut",
       [&](Response& res) {
         res.head(200, mp3, body.size());
         res.send(body);
         res.cut();
       },
       std::nullopt},
      {"/chunked-then-cut",
       [&](Response& res) {
         res.head(200, mp3);
         res.send(body);
         res.finish();
         res.cut();
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    route(c.path, [&c](const HttpRequest&, Response& res) { c.serve(res); });
    const auto result = warm(c.path, c.path);
    const auto hit = nuvra::cache::cached_stream(*cache, c.path, "");
    const fs::path stored = folder / (cache_key(c.path, "") + ".mp3");
    if (c.error) {
      EXPECT_FALSE(result.ok) << c.path;
      if (!c.error->empty()) EXPECT_EQ(result.error, *c.error) << c.path;
      EXPECT_EQ(hit.value, nullptr) << c.path;
    } else {
      EXPECT_TRUE(result.ok) << c.path << ": " << result.error;
      EXPECT_EQ(hit.value, stored.string()) << c.path;
      EXPECT_EQ(read_file(stored), body) << c.path;
    }
    // Never a ".part" left behind.
    for (const auto& name : files()) EXPECT_FALSE(name.ends_with(".part")) << c.path << ": " << name;
  }
}

TEST_F(WarmStreamTest, AFullDiskFailsClearlyAndLeavesNoPartFile) {
  nuvra::test::SmallDisk disk(256 * 1024);
  const fs::path dir = disk.path() / "audio-cache";
  fs::create_directory(dir);
  make_cache(15s, 60s, dir);
  route("/big", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, 1024 * 1024);
    res.send_repeated('b', 1024 * 1024);
  });
  route("/big-chunked", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}});
    res.send_repeated('c', 1024 * 1024);
  });
  route("/small", [](const HttpRequest&, Response& res) {
    res.reply(200, std::string(100 * 1024, 's'), {{"Content-Type", "audio/mpeg"}});
  });
  // Another writer's ".part" (another key) is not this download's to remove.
  const std::string other_part = cache_key("other", "") + ".part";
  write_file(dir / other_part, "being written");

  for (const char* path : {"/big", "/big-chunked"}) {
    const auto result = warm(path, path);
    EXPECT_EQ(result.error, disk.full_error()) << path;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{other_part}) << path;
    EXPECT_EQ(keys_in_flight(), 0u);
  }
  // The space the failed downloads took is free again.
  const auto stored = warm("small", "/small");
  ASSERT_TRUE(stored.ok) << stored.error;
  EXPECT_EQ(fs::file_size(dir / (cache_key("small", "") + ".mp3")), 100u * 1024);
  EXPECT_EQ(read_file(dir / other_part), "being written");
}

TEST_F(WarmStreamTest, AFailureBeforeTheBodyLeavesAnotherWritersPartAlone) {
  // The same key's ".part" as another process (or an earlier run still
  // being cleaned up) may hold it: this call never created it.
  const std::string key = cache_key("yt:o", "");
  write_file(folder / (key + ".part"), "someone else's");
  const auto result = warm("yt:o", "/missing");
  EXPECT_EQ(result.error, "stream_http_404");
  EXPECT_EQ(read_file(folder / (key + ".part")), "someone else's");
}

TEST_F(WarmStreamTest, AStalledBodyEndsAfterTheSilenceLimit) {
  nuvra::test::Gate never;
  route("/stall", [&](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, 100000);
    res.send(std::string(1000, 's'));
    never.wait(60s);
  });
  make_cache(15s, 1s);
  const auto started = std::chrono::steady_clock::now();
  const auto result = warm("stall", "/stall");
  const auto took = std::chrono::steady_clock::now() - started;
  never.open();
  EXPECT_EQ(result.error, "Timeout was reached");
  EXPECT_LT(took, 30s);  // the limit ended it, not the server
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(keys_in_flight(), 0u);
}

TEST_F(WarmStreamTest, AnIgnoredFinalFileIsReplaced) {
  const std::string key = cache_key("yt:z", "");
  write_file(folder / (key + ".mp3"), "");  // empty: the lookup ignores it
  route("/z", [](const HttpRequest&, Response& res) { res.reply(200, "ID3", {{"Content-Type", "audio/mpeg"}}); });
  ASSERT_TRUE(warm("yt:z", "/z").ok);
  EXPECT_EQ(read_file(folder / (key + ".mp3")), "ID3");
}

TEST_F(WarmStreamTest, EightRedirectsAreFollowedTheNinthIsNot) {
  // Redirect targets may be any https host; only the first URL is gated.
  route("/hop", [](const HttpRequest& req, Response& res) {
    int left = std::stoi(req.target.substr(req.target.find('=') + 1));
    if (left == 0) res.reply(200, "ID3-after-hops", {{"Content-Type", "audio/mpeg"}});
    else res.redirect(left % 2 ? 301 : 307, std::string("https://") + (left % 2 ? "other.test" : "nuvra.test") +
                                                "/hop?n=" + std::to_string(left - 1));
  });
  auto eight = warm("eight", "/hop?n=8");
  ASSERT_TRUE(eight.ok) << eight.error;
  EXPECT_EQ(read_file(folder / (cache_key("eight", "") + ".mp3")), "ID3-after-hops");

  auto nine = warm("nine", "/hop?n=9");
  EXPECT_EQ(nine.error, "Number of redirects hit maximum amount");
  EXPECT_FALSE(fs::exists(folder / (cache_key("nine", "") + ".mp3")));
  EXPECT_EQ(keys_in_flight(), 0u);
}

TEST_F(WarmStreamTest, ConnectTimeoutFailsButASlowBodyIsNeverCut) {
  make_cache(700ms, 2s);  // the profile's 15 s and 60 s, shortened for the test
  route("/slow", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}});
    res.drip("slow-but-steady", 3, 500ms);  // 2.5 s in all, never 2 s silent
  });
  auto slow = warm("slow", "/slow");
  ASSERT_TRUE(slow.ok) << slow.error;
  EXPECT_EQ(read_file(folder / (cache_key("slow", "") + ".mp3")), "slow-but-steady");

  server.set_tls_stall(true);
  auto stalled = warm("stalled", "/slow");
  EXPECT_EQ(stalled.error, "Timeout was reached");
  EXPECT_EQ(keys_in_flight(), 0u);
}

TEST_F(WarmStreamTest, GateFailuresNeverReachTheNetwork) {
  const std::pair<std::string, std::string> table[] = {
      {"http://music.nuvra.test/a", "stream_protocol_not_allowed"},
      {"https://other.test/a", "stream_host_not_allowed"},
      {"https://sub.music.nuvra.test/a", "stream_host_not_allowed"},
      {"::", "invalid_stream_url"},
  };
  for (const auto& [url, error] : table) {
    auto result = nuvra::cache::warm_stream(*cache, "t", url);
    EXPECT_EQ(result.error, error) << url;
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(keys_in_flight(), 0u);
}

TEST_F(WarmStreamTest, ACachedTrackIsOnlyTouched) {
  const std::string key = cache_key("yt:c", "");
  write_file(folder / (key + ".m4a"), "cached");
  set_times(folder / (key + ".m4a"), 1000000000);
  auto result = warm("yt:c", "/anything");
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(result.value.is_null());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_GT(lstat_of(folder / (key + ".m4a")).st_mtim.tv_sec, 1000000000);
}

TEST_F(WarmStreamTest, MissingFolderIsAnErrorWithoutRequest) {
  cache = std::make_unique<AudioCache>(folder / "gone", cache->http_client, cache->stream_hosts);
  auto result = warm("t", "/a");
  EXPECT_EQ(result.error, "No such file or directory");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(WarmStreamTest, PoisonedKeySetIsReported) {
  cache->in_flight_keys.poison_for_test();
  auto result = warm("t", "/a");
  EXPECT_EQ(result.error, "cache_lock_failed");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(WarmStreamTest, AnEarlyFailureAfterTheInsertReleasesTheKey) {
  AudioCache without_client(folder.path(), nullptr, cache->stream_hosts);
  auto result = nuvra::cache::warm_stream(without_client, "t", "https://music.nuvra.test/a");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(*without_client.in_flight_keys.with([](std::set<std::string>& s) { return s.size(); }), 0u);
}

TEST_F(WarmStreamTest, TwoRequestsForOneKeyMakeOneDownload) {
  nuvra::test::Gate release;
  route("/same", [&](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, 8);
    res.send("ID3-");
    release.wait(10s);
    res.send("tail");
  });
  auto first = std::async(std::launch::async, [&] { return warm("yt:same", "/same"); });
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  // The first download is held mid-body; the second answers null at once.
  auto second = warm("yt:same", "/same?again");
  EXPECT_TRUE(second.ok);
  EXPECT_TRUE(second.value.is_null());
  EXPECT_EQ(keys_in_flight(), 1u);
  release.open();
  auto first_result = first.get();
  ASSERT_TRUE(first_result.ok) << first_result.error;
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(read_file(folder / (cache_key("yt:same", "") + ".mp3")), "ID3-tail");
  EXPECT_EQ(keys_in_flight(), 0u);
}

TEST_F(WarmStreamTest, ATrackStoredBetweenLookupAndClaimIsNotFetchedAgain) {
  route("/r", [](const HttpRequest&, Response& res) { res.reply(200, "ID3-race", {{"Content-Type", "audio/mpeg"}}); });
  // A second cache over the same folder stands for the call whose download
  // is renamed into place between this call's lookup and its claim.
  AudioCache other(folder.path(), cache->http_client, cache->stream_hosts);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(), IN_CLOSE_NOWRITE), 0);

  std::future<nuvra::CommandResult> late;
  // Holding the in-flight lock keeps the call between its lookup and its claim.
  cache->in_flight_keys.with([&](std::set<std::string>&) {
    late = std::async(std::launch::async, [&] { return warm("yt:r", "/r"); });
    // The lookup has read the folder, and missed, once it closes it again.
    pollfd ready{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 20000), 1);
    ASSERT_TRUE(nuvra::cache::warm_stream(other, "yt:r", "https://music.nuvra.test/r").ok);
  });
  ::close(watch);
  const auto result = late.get();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.value.is_null());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(files(), std::vector<std::string>{cache_key("yt:r", "") + ".mp3"});
  EXPECT_EQ(keys_in_flight(), 0u);
}

TEST_F(WarmStreamTest, DifferentKeysDownloadInParallel) {
  nuvra::test::Gate release;
  route("/p", [&](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}});
    res.send("ID3");
    release.wait(10s);
  });
  std::vector<std::future<nuvra::CommandResult>> running;
  for (int i = 0; i < 4; ++i)
    running.push_back(std::async(std::launch::async, [&, i] { return warm("yt:" + std::to_string(i), "/p"); }));
  EXPECT_TRUE(server.wait_for_active(4, 10s));  // all four inside the server at once
  release.open();
  for (auto& f : running) EXPECT_TRUE(f.get().ok);
  EXPECT_EQ(files().size(), 4u);
}

TEST_F(WarmStreamTest, StoringPrunesFailingDoesNot) {
  constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
  sparse_file(folder / "old.mp3", 6 * GiB);
  set_times(folder / "old.mp3", 1600000000);
  sparse_file(folder / "older.mp3", 6 * GiB);
  set_times(folder / "older.mp3", 1500000000);  // exactly 12 GiB in all

  auto failed = warm("f", "/missing");
  EXPECT_EQ(failed.error, "stream_http_404");
  EXPECT_EQ(files(), (std::vector<std::string>{"old.mp3", "older.mp3"}));

  route("/new", [](const HttpRequest&, Response& res) { res.reply(200, "ID3", {{"Content-Type", "audio/mpeg"}}); });
  ASSERT_TRUE(warm("n", "/new").ok);
  EXPECT_EQ(files(), (std::vector<std::string>{cache_key("n", "") + ".mp3", "old.mp3"}));
}

}  // namespace
