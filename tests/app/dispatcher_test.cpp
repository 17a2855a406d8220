/*
 * Drives dispatch_command end to end against a temporary folder and a local HTTPS test server.
 * Call wraps an invocation whose completion fulfils a shared promise and records the answering
 * thread, so tests tell inline answers from pool answers. The fixture builds an App over a fresh
 * state with a runtime pool and an update pool; streaming_app_for builds a second App whose stream
 * client reaches the test server. Several tests hold server handlers at a gate to show that
 * stalled downloads hold up neither lookups, update checks nor other downloads.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <semaphore>
#include <set>
#include <thread>

#include "cache/cache_key.h"
#include "support/https_test_server.h"
#include "test_support.h"

namespace nuvra {
namespace {

using testing_support::make_state;
using testing_support::read_file;
using testing_support::TempFolder;

// One command's outcome as the completion callback saw it, with the id of the thread that ran the
// callback.
struct Answer {
  bool ok = false;
  nlohmann::json value;
  std::string error;
  std::thread::id thread;
};

// One command and the future of its answer.
struct Call {
  // Shared with the callback's own copy, so a Call moved inside a vector still gets its answer.
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();

  shell::Invocation invocation(std::string name, nlohmann::json args, std::string label = "main") {
    auto p = promise;
    return shell::Invocation(std::move(name), std::move(args), "nuvramusic://localhost", std::move(label),
                             [p](bool ok, nlohmann::json value, std::string error) {
                               p->set_value({ok, std::move(value), std::move(error), std::this_thread::get_id()});
                             });
  }

  Answer get() {
    // A 20 s limit turns a lost answer into a test failure instead of a hang.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return future.get();
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  TempFolder dir;
  // The state starts with the session token that the session tests read back.
  std::unique_ptr<AppState> state = make_state(dir.path(), "start-token");
  asio::thread_pool runtime{2};
  // Update work gets its own pool, sized by kUpdateTaskThreads.
  asio::thread_pool updates_pool{kUpdateTaskThreads};
  App app{*state};
  std::vector<std::string> changed_tokens;

  void SetUp() override {
    app.tasks = runtime.get_executor();
    app.update_tasks = updates_pool.get_executor();
    app.session_token_changed = [this](const std::string& t) { changed_tokens.push_back(t); };
  }
  // Joining waits for queued work, so no task runs after the app and state it uses are destroyed.
  void TearDown() override {
    runtime.join();
    updates_pool.join();
  }

  Answer run(const std::string& name, nlohmann::json args = nlohmann::json::object(),
             const std::string& label = "main") {
    Call call;
    // dispatch_command answers whether the name is handled; the command's answer arrives through
    // the callback.
    EXPECT_TRUE(dispatch_command(app, nullptr, call.invocation(name, std::move(args), label))) << name;
    return call.get();
  }

  // A state whose stream client downloads from `server`, and the App over it,
  // on this fixture's runtime and network pool.
  struct StreamingApp {
    std::unique_ptr<AppState> state;
    std::unique_ptr<App> app;
  };
  StreamingApp streaming_app_for(const nuvra::test::HttpsTestServer& server, updates::UpdaterSettings updater = {}) {
    // The stream profile trusts the test CA, and connect_to routes requests to the local server.
    auto options = net::stream_client_options("GTK", nuvra::test::default_test_pki().ca_pem);
    options.connect_to = server.connect_to_all();
    auto built = net::HttpClient::build(options);
    EXPECT_TRUE(built.client) << built.error;
    StreamingApp s;
    s.state = std::make_unique<AppState>("", dir.path() / "session.txt", dir.path() / "audio-cache", built.client,
                                         cache::StreamHosts{"music.nuvra.test", "nuvra.test"}, std::move(updater));
    // Created up front so stream commands find their cache folder.
    std::filesystem::create_directories(s.state->cache.cache_dir);
    s.app = std::make_unique<App>(*s.state);
    s.app->tasks = runtime.get_executor();
    s.app->update_tasks = updates_pool.get_executor();
    return s;
  }
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // A case change, a trailing space, a dotted name and the empty name are all unknown.
  for (const char* name : {"Get_session_token", "get_session_token ", "opener.open_url", ""}) {
    Call call;
    EXPECT_FALSE(dispatch_command(app, nullptr, call.invocation(name, nlohmann::json::object())));
    // A zero wait: an unhandled command must not have answered at all.
    EXPECT_EQ(call.future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  }
}

TEST_F(DispatcherTest, SessionCommandsRunAtOnceAndRebuildTheBridgeToken) {
  auto answer = run("get_session_token");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "start-token");
  // Same thread as the test, so session commands answer inline rather than on a pool.
  EXPECT_EQ(answer.thread, std::this_thread::get_id());

  answer = run("set_session_token", {{"token", ""}});
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  // The empty token leaves an empty session file and is reported once to session_token_changed.
  EXPECT_EQ(read_file(state->session_path), "");
  EXPECT_EQ(run("get_session_token").value, "");
  EXPECT_EQ(changed_tokens, std::vector<std::string>{""});
}

TEST_F(DispatcherTest, ArgumentErrors) {
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* key;
  };
  // Each case has its key missing, of the wrong type or null; the error must be argument_error for
  // that command and key.
  const Case cases[] = {
      {"set_session_token", nlohmann::json::object(), "token"},
      {"set_session_token", {{"token", 5}}, "token"},
      {"set_session_token", {{"token", nullptr}}, "token"},
      {"cached_stream", {{"url", "https://x/"}}, "trackId"},
      {"cached_stream", {{"trackId", "t"}}, "url"},
      {"warm_stream", {{"trackId", "t"}, {"url", 1}}, "url"},
  };
  for (const auto& c : cases) {
    const auto answer = run(c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.error, argument_error(c.name, c.key));
  }
  // Rejected token changes leave the token as it was and report nothing.
  EXPECT_TRUE(changed_tokens.empty());
  EXPECT_EQ(run("get_session_token").value, "start-token");
}

TEST_F(DispatcherTest, TaskCommandsAnswerFromTheRuntime) {
  // cache_status needs no network; its answer comes from a worker thread.
  std::filesystem::create_directories(state->cache.cache_dir);
  auto answer = run("cache_status");
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value.at("entries"), 0);

  // Even a refused check answers from a worker thread, so the window check runs inside the task.
  answer = run("check_for_updates", nlohmann::json::object(), "other");
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  EXPECT_EQ(answer.error, "window_not_allowed");
}

// warm_stream's `replace`: only a JSON true drops the copy on disk; any other
// value is a plain warm-up, which leaves a cached copy alone.
TEST_F(DispatcherTest, WarmStreamReplacesTheCachedCopyOnlyForAPlainTrue) {
  nuvra::test::HttpsTestServer server([](const nuvra::test::HttpRequest&, nuvra::test::Response& res) {
    res.reply(200, "ID3-fresh", {{"Content-Type", "audio/mpeg"}});
  });
  auto streaming = streaming_app_for(server);
  // The cache file the track maps to; each case rewrites it with "broken" first.
  const auto copy = streaming.state->cache.cache_dir / (cache::cache_key("hitmos:h1", "") + ".mp3");
  const nlohmann::json track{{"trackId", "hitmos:h1"}, {"url", "https://music.nuvra.test/h1"}};
  const struct {
    nlohmann::json replace;
    const char* left;
  } table[] = {
      {"true", "broken"}, {1, "broken"}, {nullptr, "broken"}, {false, "broken"}, {true, "ID3-fresh"},
  };
  for (const auto& c : table) {
    { std::ofstream(copy, std::ios::binary | std::ios::trunc) << "broken"; }
    nlohmann::json args = track;
    args["replace"] = c.replace;
    Call call;
    ASSERT_TRUE(dispatch_command(*streaming.app, nullptr, call.invocation("warm_stream", args)));
    const Answer answer = call.get();
    EXPECT_TRUE(answer.ok) << c.replace.dump() << ": " << answer.error;
    EXPECT_EQ(read_file(copy), c.left) << c.replace.dump();
  }
  // Only the true case reached the server; the plain warm-ups found the copy and did not download.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(DispatcherTest, DownloadsNeverHoldUpTheRuntime) {
  // Held downloads, more of them than the runtime has threads.
  nuvra::test::Gate release;
  nuvra::test::HttpsTestServer server([&release](const nuvra::test::HttpRequest&, nuvra::test::Response& res) {
    release.wait(std::chrono::seconds(30));
    res.reply(200, "audio", {{"Content-Type", "audio/mpeg"}});
  });
  auto streaming = streaming_app_for(server);
  App& streaming_app = *streaming.app;

  // Three held downloads, more than the runtime's two threads.
  std::vector<Call> downloads(3);
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    const std::string track = "t" + std::to_string(i);
    ASSERT_TRUE(
        dispatch_command(streaming_app, nullptr,
                         downloads[i].invocation("warm_stream",
                                                 {{"trackId", track}, {"url", "https://music.nuvra.test/" + track}})));
  }
  // Every download reaches the server at once...
  EXPECT_TRUE(server.wait_for_active(3, std::chrono::seconds(10)));
  // ...and a lookup is answered while they are all still running.
  Call lookup;
  // Track t9 was never cached and its url is empty, so the lookup answers null without a download.
  ASSERT_TRUE(
      dispatch_command(streaming_app, nullptr, lookup.invocation("cached_stream", {{"trackId", "t9"}, {"url", ""}})));
  EXPECT_EQ(lookup.future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The gate is still shut, so the lookup answered while every download waited.
  EXPECT_FALSE(release.is_open());

  release.open();
  for (auto& d : downloads) {
    const Answer answer = d.get();
    EXPECT_TRUE(answer.ok) << answer.error;
  }
  EXPECT_TRUE(lookup.get().value.is_null());
}

TEST_F(DispatcherTest, UpdateWorkAndAHealthyDownloadPassStalledDownloads) {
  // More stalled downloads than any pool here has threads.
  constexpr int kStalled = 8;
  nuvra::test::Gate release;
  // The server's handler for an answer the client already holds may still be
  // returning: only the handlers held at the gate tell that nothing passed.
  std::atomic<int> held{0};
  // Each held handler releases once on reaching the gate, so the test knows all eight are stalled
  // before it starts other work.
  std::counting_semaphore<kStalled> reached_gate{0};
  nuvra::test::HttpsTestServer server([&](const nuvra::test::HttpRequest& req, nuvra::test::Response& res) {
    if (req.target.starts_with("/held/")) {
      // Announces three bytes but sends two, leaving the client inside an unfinished download.
      res.head(200, {{"Content-Type", "audio/mpeg"}}, 3);
      res.send("ID");
      ++held;
      reached_gate.release();
      release.wait(std::chrono::seconds(60));
      --held;
      res.send("3");
    } else if (req.target.starts_with(updates::kManifestPath)) {
      // The manifest names version 1.0.5 on the service host with a 64-character digest, so the
      // check passes and reports no update.
      res.reply(200, nlohmann::json{{"version", "1.0.5"},
                                    {"setupUrl", "https://music.nuvra.test/setup/1.0.5.exe"},
                                    {"sha256", std::string(64, 'a')}}
                         .dump());
    } else {
      res.reply(200, "ID3-healthy", {{"Content-Type", "audio/mpeg"}});
    }
  });
  // However the test ends, the held answers go out before the server stops.
  struct OpenAtEnd {
    // Opens the gate in its destructor, so a failed assertion cannot leave handlers blocked when
    // the server stops.
    nuvra::test::Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  } open_at_end{release};
  updates::UpdaterSettings updater;
  // The service host and the maker host; the manifest's setup URL must use one of them.
  updater.hosts = {"music.nuvra.test", "kelmora.test"};
  updater.update_folder = dir.path() / "updates";
  updater.trust_pem = nuvra::test::default_test_pki().ca_pem;
  updater.connect_to = server.connect_to_all();
  auto streaming = streaming_app_for(server, updater);
  App& streaming_app = *streaming.app;
  const auto warm = [&](Call& call, const std::string& track, const std::string& path) {
    ASSERT_TRUE(dispatch_command(streaming_app, nullptr,
                                 call.invocation("warm_stream",
                                                 {{"trackId", track}, {"url", "https://music.nuvra.test" + path}})));
  };

  std::vector<Call> stalled(kStalled);
  for (int i = 0; i < kStalled; ++i) warm(stalled[i], "held" + std::to_string(i), "/held/" + std::to_string(i));
  // Waits up to 20 s for each of the eight handlers to reach the gate.
  for (int i = 0; i < kStalled; ++i) ASSERT_TRUE(reached_gate.try_acquire_for(std::chrono::seconds(20)));

  Call check;
  ASSERT_TRUE(
      dispatch_command(streaming_app, nullptr, check.invocation("check_for_updates", nlohmann::json::object())));
  Call healthy;
  warm(healthy, "healthy", "/healthy");

  // Both answer while every stalled download still waits for its server.
  EXPECT_EQ(check.future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the check waited";
  EXPECT_EQ(healthy.future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the download waited";
  EXPECT_FALSE(release.is_open());
  // All eight handlers still wait at the gate, so neither answer came from a released stall.
  EXPECT_EQ(held.load(), kStalled);
  release.open();
  const Answer checked = check.get();
  EXPECT_TRUE(checked.ok) << checked.error;
  // A default of true makes a missing key fail the check too.
  EXPECT_EQ(checked.value.value("updateAvailable", true), false);
  const Answer stored = healthy.get();
  EXPECT_TRUE(stored.ok) << stored.error;
  Call lookup;
  ASSERT_TRUE(dispatch_command(streaming_app, nullptr,
                               lookup.invocation("cached_stream", {{"trackId", "healthy"}, {"url", ""}})));
  // The healthy download is now cached, so the lookup answers a string rather than null.
  EXPECT_TRUE(lookup.get().value.is_string());

  for (auto& call : stalled) {
    const Answer answer = call.get();
    EXPECT_TRUE(answer.ok) << answer.error;
  }
}

// Threads of this process now.
int thread_count() {
  // Reads the kernel's per-process status file and parses its "Threads:" line; -1 when there is
  // none.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST_F(DispatcherTest, ManyDownloadsRunAtOnceOnOneThreadAndFetchEachAddressOnce) {
  nuvra::test::Gate release;
  nuvra::test::HttpsTestServer server([&release](const nuvra::test::HttpRequest& req, nuvra::test::Response& res) {
    release.wait(std::chrono::seconds(60));
    res.reply(200, "audio" + req.target, {{"Content-Type", "audio/mpeg"}});
  });
  struct OpenAtEnd {
    nuvra::test::Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  } open_at_end{release};
  auto streaming = streaming_app_for(server);
  App& streaming_app = *streaming.app;

  const int threads_before = thread_count();
  // 200 calls, two for each of 100 tracks, all while the server holds back.
  constexpr int kCalls = 200;
  std::vector<Call> calls(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // i % 100 maps calls i and i + 100 to the same track, so each track is asked for twice.
    const std::string track = "t" + std::to_string(i % (kCalls / 2));
    ASSERT_TRUE(dispatch_command(streaming_app, nullptr,
                                 calls[i].invocation("warm_stream", {{"trackId", track},
                                                                     {"url", "https://music.nuvra.test/" + track}})));
  }
  // Every track's download is under way at once...
  EXPECT_TRUE(server.wait_for_active(kCalls / 2, std::chrono::seconds(60)));
  // ...yet the process has hardly more threads than before: the server's
  // thread for each connection aside, one transfer thread drives them all.
  EXPECT_LE(thread_count() - threads_before - server.active_handlers(), 2);

  release.open();
  for (auto& call : calls) {
    const Answer answer = call.get();
    EXPECT_TRUE(answer.ok) << answer.error;
  }
  std::set<std::string> targets;
  for (const auto& r : server.requests()) targets.insert(r.target);
  EXPECT_EQ(targets.size(), static_cast<std::size_t>(kCalls / 2));
  // 100 requests for 100 targets: each track's second call joined the first download instead of
  // fetching again.
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kCalls / 2));  // each address once
}

TEST_F(DispatcherTest, WindowCommandsNeedTheMainWindow) {
  for (const char* name :
       {"window_start_drag", "window_minimize", "window_toggle_maximize", "window_close", "launch_downloaded_update"}) {
    // Each window command and the launch command refuse a caller labelled "other".
    EXPECT_EQ(run(name, nlohmann::json::object(), "other").error, "window_not_allowed") << name;
  }
}

TEST_F(DispatcherTest, LaunchWithoutDownloadAnswersMissing) {
  bool exited = false;
  // Replaces the exit hook so the test can see whether launching would have quit.
  app.exit = [&](int) { exited = true; };
  const auto answer = run("launch_downloaded_update");
  EXPECT_EQ(answer.error, "downloaded_update_missing");
  EXPECT_FALSE(exited);
  // With no download recorded, launch neither exits nor sets quitting.
  EXPECT_FALSE(state->quitting.load());
}

}  // namespace
}  // namespace nuvra
