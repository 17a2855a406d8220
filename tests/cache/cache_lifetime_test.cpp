// An AudioCache that goes away while its downloads run: the downloads end,
// each answers once with an error, no ".part" stays behind, and nothing
// touches the cache's memory afterwards. Also built with AddressSanitizer
// and ThreadSanitizer (see CMakeLists.txt), which see what plain runs miss.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <future>
#include <memory>

#include "cache/cache_commands.h"
#include "cache_test_folder.h"
#include "support/https_test_server.h"

namespace {

using namespace std::chrono_literals;
using namespace cache_test;
using nuvra::CommandResult;
using nuvra::cache::AudioCache;
using nuvra::test::Gate;
using nuvra::test::HttpRequest;
using nuvra::test::HttpsTestServer;
using nuvra::test::Response;

TEST(AudioCacheLifetime, DestroyingTheCacheMidDownloadEndsItsDownloadsCleanly) {
  Gate server_done;
  // Part of each stream's body, then nothing until the test is over.
  HttpsTestServer server([&](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, 1 << 20, nuvra::test::Framing::fixed);
    res.send(std::string(64 * 1024, 'a'));
    server_done.wait(60s);
  });
  asio::thread_pool workers(2);
  const struct {
    const char* name;
    nuvra::cache::BlockingRunner finish_on;
  } cases[] = {
      {"finished on the transfer thread", [](std::function<void()> work) { work(); }},
      {"finished on a worker pool", [&](std::function<void()> work) { asio::post(workers, std::move(work)); }},
  };
  int track = 0;
  for (const auto& c : cases) {
    TempFolder folder;
    auto options = nuvra::net::stream_client_options("GTK", nuvra::test::default_test_pki().ca_pem);
    options.connect_to = server.connect_to_all();
    auto built = nuvra::net::HttpClient::build(options);
    ASSERT_TRUE(built.client) << built.error;
    // The cache holds the only handle of its client, as in the program.
    auto cache = std::make_unique<AudioCache>(folder.path(), std::move(built.client),
                                              nuvra::cache::StreamHosts{"music.nuvra.test", "nuvra.test"});
    constexpr int kStreams = 3;
    std::promise<void> all_answered;
    std::atomic<int> answered{0};
    std::vector<CommandResult> answers(kStreams);
    const std::size_t before = server.request_count();
    for (int i = 0; i < kStreams; ++i) {
      const std::string id = "track-" + std::to_string(++track);
      nuvra::cache::start_warm_stream(*cache, id, "https://music.nuvra.test/" + id + ".mp3", c.finish_on,
                                      [&, i](CommandResult r) {
                                        answers[i] = std::move(r);
                                        if (++answered == kStreams) all_answered.set_value();
                                      });
    }
    ASSERT_TRUE(server.wait_for_requests(before + kStreams, 30s)) << c.name;
    ASSERT_EQ(*cache->in_flight_keys.with([](std::set<std::string>& keys) { return keys.size(); }), 3u) << c.name;

    cache.reset();

    ASSERT_EQ(all_answered.get_future().wait_for(30s), std::future_status::ready) << c.name;
    for (const auto& a : answers) EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(answered, kStreams) << c.name;
    EXPECT_TRUE(names_in(folder.path()).empty()) << c.name;
  }
  server_done.open();
  workers.join();
}

}  // namespace
