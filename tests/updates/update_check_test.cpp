/*
 * Tests the update check end to end against a local release server. It covers the command path
 * check_for_updates, which checks the calling window, fetches and validates the manifest, stores
 * it in the updater state and answers a JSON result. It also covers spawn_update_check, which
 * repeats the check on an asio executor and hands a prompt script to a callback. Each test builds
 * a fresh UpdateCheck fixture, so the server, the temporary folder and the stored manifest never
 * carry over between tests. Failure tests first store a good manifest, to show that a failed check
 * leaves it in place.
 */
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <regex>
#include <thread>

#include "release_server.h"
#include "support/temp_folder.h"
#include "updates/panel_state.h"
#include "updates/update_clients.h"
#include "updates/updater.h"

namespace nuvra::updates {
namespace {

using namespace std::chrono_literals;
using nuvra::test::TempFolder;
using testing::Installer;
using testing::ReleaseServer;

// Sixty-four lowercase hex characters, the shape of a SHA-256 digest in hex; stored digests are
// compared against it.
const std::string kDigest(64, 'a');

// Builds a manifest with the version, installer URL and digest fields. extra is pasted raw before
// the closing brace, so it must start with a comma, as in the duplicate-field case below.
std::string manifest_json(const std::string& version, const std::string& url = "https://music.nuvra.test/s.exe",
                          const std::string& extra = "") {
  return R"({"version":")" + version + R"(","setupUrl":")" + url + R"(","sha256":")" + kDigest + "\"" + extra + "}";
}

class UpdateCheck : public ::testing::Test {
 protected:
  // Reads the manifest held in the updater's state through its with accessor; it is empty until a
  // check has succeeded.
  std::optional<UpdateManifest> stored() {
    return *updater.state().with([](UpdateState& s) { return s.manifest; });
  }

  // Declared before updater, so the folder exists before the updater is built and is removed only
  // after it is destroyed, since members are destroyed in reverse order.
  TempFolder temp;
  ReleaseServer release;
  // The settings come from the release server, so requests go to it, and the update folder sits
  // inside the temporary folder.
  Updater updater{release.settings(temp.path() / "NUVRA Music Updates")};
};

TEST_F(UpdateCheck, NewerReleaseAnswersSortedResultAndStoresTheManifest) {
  // Uses the field names setupSha256 and installerUrl, pads the version with spaces, gives an
  // uppercase digest and adds unknown fields. The check must trim the version, lowercase the
  // digest and accept an installer on the other allowed host.
  release.set_manifest(R"({"notes":"Новое в 1.1.0","mandatory":true,"version":" 1.1.0 ","setupSha256":")" +
                       std::string(64, 'A') + R"(","installerUrl":"https://www.kelmora.test/s.exe","channel":"x"})");
  const CommandResult result = check_for_updates(updater, "main");
  ASSERT_TRUE(result.ok) << result.error;
  // The answer's keys come out sorted, and the notes text appears as given rather than escaped.
  EXPECT_EQ(compact_json(result.value),
            R"({"currentVersion":"1.0.5","latestVersion":"1.1.0","mandatory":true,"notes":"Новое в 1.1.0",)"
            R"("ok":true,"updateAvailable":true})");
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->version, "1.1.0");
  EXPECT_EQ(stored()->sha256, kDigest);

  const auto requests = release.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The _ts query carries the current Unix time in milliseconds: thirteen digits without a leading
  // zero.
  EXPECT_TRUE(std::regex_match(requests[0].target,
                               std::regex(R"(/downloads/nuvra-music-windows-update\.json\?_ts=[1-9][0-9]{12})")))
      << requests[0].target;
  EXPECT_EQ(requests[0].host(), "music.nuvra.test");
  EXPECT_EQ(requests[0].header("User-Agent"), "NUVRA Music/1.0.5");
}

TEST_F(UpdateCheck, SameReleaseIsStoredButNotAvailable) {
  // The version equals the running 1.0.5, so the manifest is still stored but updateAvailable is
  // false.
  release.set_manifest(manifest_json("1.0.5"));
  const CommandResult result = check_for_updates(updater, "main");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value["updateAvailable"], false);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->version, "1.0.5");
}

TEST_F(UpdateCheck, FailuresAnswerTheirTextAndKeepTheEarlierManifest) {
  release.set_manifest(manifest_json("1.1.0"));
  ASSERT_TRUE(check_for_updates(updater, "main").ok);

  // Each case replaces the server's answer. The error text is compared exactly, including the HTTP
  // reason phrases.
  const struct {
    const char* name;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"status 404", manifest_json("9.0"), 404, "HTTP status 404 Not Found"},
      {"status 503", manifest_json("9.0"), 503, "HTTP status 503 Service Unavailable"},
      {"http installer", manifest_json("9.0", "http://music.nuvra.test/s.exe"), 200, "update_url_not_allowed"},
      {"foreign installer host", manifest_json("9.0", "https://other.test/s.exe"), 200, "update_url_not_allowed"},
      {"relative installer", manifest_json("9.0", "s.exe"), 200, "update_url_invalid"},
      {"no digest", R"({"version":"9.0","url":"https://music.nuvra.test/s.exe"})", 200,
       "update_manifest_missing_sha256"},
      {"blank version", manifest_json("  "), 200, "update_manifest_invalid"},
      {"duplicate field", manifest_json("9.0", "https://music.nuvra.test/s.exe", R"(,"url":"x")"), 200,
       "error decoding response body"},
      {"not JSON", "<html>", 200, "error decoding response body"},
      {"empty body", "", 200, "error decoding response body"},
  };
  for (const auto& c : cases) {
    release.set_manifest(c.body, c.status);
    const CommandResult result = check_for_updates(updater, "main");
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    ASSERT_TRUE(stored()) << c.name;
    EXPECT_EQ(stored()->version, "1.1.0") << c.name;
  }
}

TEST_F(UpdateCheck, AManifestOverOneMebibyteIsRefusedAndNothingStored) {
  release.set_manifest(manifest_json("1.1.0"));
  ASSERT_TRUE(check_for_updates(updater, "main").ok);

  // Valid manifests padded with white space: only their size differs.
  const std::string two_mib = manifest_json("9.0") + std::string(2 * 1024 * 1024, ' ');
  // Padding to exactly 1024 * 1024 bytes marks the largest body that is still accepted.
  std::string one_mib = manifest_json("9.1");
  one_mib += std::string(1024 * 1024 - one_mib.size(), ' ');
  // body is a reference to the strings above, which outlive the loop and the handlers that capture
  // each case.
  const struct {
    const char* name;
    const std::string& body;
    bool declared;
    std::optional<std::string> error;
    std::string stored_version;
  } cases[] = {
      {"2 MiB with its length declared", two_mib, true, "update_manifest_too_large", "1.1.0"},
      {"2 MiB chunked", two_mib, false, "update_manifest_too_large", "1.1.0"},
      {"exactly 1 MiB", one_mib, false, std::nullopt, "9.1"},
  };
  for (const auto& c : cases) {
    // The first branch declares the length up front. The other sends headers and then the body
    // without a declared length, so the limit must also hold while the body streams in.
    release.server().set_handler([&c](const nuvra::test::HttpRequest&, nuvra::test::Response& res) {
      if (c.declared) {
        res.reply(200, c.body, {{"Content-Type", "application/json"}});
      } else {
        res.head(200, {{"Content-Type", "application/json"}});
        res.send(c.body);
      }
    });
    const CommandResult result = check_for_updates(updater, "main");
    // Maps success to nullopt, so one comparison covers both the refused cases and the accepted
    // one.
    EXPECT_EQ(result.ok ? std::nullopt : std::optional(result.error), c.error) << c.name;
    ASSERT_TRUE(stored()) << c.name;
    EXPECT_EQ(stored()->version, c.stored_version) << c.name;
  }
}

TEST_F(UpdateCheck, AnotherWindowIsRefusedWithoutARequest) {
  release.set_manifest(manifest_json("1.1.0"));
  // Only the main window may ask: the check is refused before any request is made, and nothing is
  // stored.
  const CommandResult result = check_for_updates(updater, "settings");
  EXPECT_EQ(result.error, "window_not_allowed");
  EXPECT_EQ(release.server().request_count(), 0u);
  EXPECT_FALSE(stored());
}

TEST_F(UpdateCheck, PoisonedStateAnswersUpdateLock) {
  release.set_manifest(manifest_json("1.1.0"));
  // With the state poisoned, the command answers update_lock instead of checking.
  updater.state().poison_for_test();
  EXPECT_EQ(check_for_updates(updater, "main").error, "update_lock");
}

TEST_F(UpdateCheck, FollowsTenRedirectsButNotEleven) {
  for (int hops : {10, 11}) {
    // For hops 10, kManifestPath redirects to /hop/10/1, each /hop/10/i to /hop/10/i+1, and
    // /hop/10/9 to /final.json: ten redirects in all. The second round uses /hop/11/ paths and
    // overwrites the redirect at kManifestPath, so the two chains never mix.
    for (int i = 0; i < hops; ++i) {
      const std::string from = i == 0 ? std::string(kManifestPath)
                                      : "/hop/" + std::to_string(hops) + "/" + std::to_string(i);
      const std::string to = i + 1 == hops ? "/final.json"
                                           : "/hop/" + std::to_string(hops) + "/" + std::to_string(i + 1);
      release.set_redirect(from, "https://music.nuvra.test" + to);
    }
    release.set_installer("/final.json", Installer{manifest_json("1.1.0")});
    const CommandResult result = check_for_updates(updater, "main");
    // Ten redirects must succeed and eleven must fail.
    EXPECT_EQ(result.ok, hops == 10) << hops << " hops: " << result.error;
  }
}

TEST_F(UpdateCheck, SlowManifestRunsIntoTheTimeOut) {
  UpdaterSettings settings = release.settings(temp.path());
  // A separate updater with a 300 ms manifest time-out; the fixture's own updater is left
  // untouched.
  settings.manifest_timeout = 300ms;
  Updater slow(settings);
  release.server().set_handler([](const nuvra::test::HttpRequest&, nuvra::test::Response& res) {
    const std::string body = manifest_json("1.1.0");
    // The length is declared, then the body arrives eight bytes every 100 ms. A manifest of over a
    // hundred bytes then needs more than a second, well past the time-out, even though each piece
    // arrives within it.
    res.head(200, {}, body.size(), nuvra::test::Framing::fixed);
    res.drip(body, 8, 100ms);
  });
  const CommandResult result = check_for_updates(slow, "main");
  EXPECT_FALSE(result.ok);
  // Searching for "imeout" matches both Timeout and timeout, so the test does not depend on the
  // capitalisation of the error text.
  EXPECT_NE(result.error.find("imeout"), std::string::npos) << result.error;
}

TEST(ManifestUrl, CarriesWholeMillisecondsAndZeroBefore1970) {
  using std::chrono::system_clock;
  const InstallerHosts hosts{"music.nuvra.test", "kelmora.test"};
  // 123 ms plus 999 µs must give 123, so the conversion truncates rather than rounds.
  const system_clock::time_point when{std::chrono::milliseconds(1765540000123) + std::chrono::microseconds(999)};
  EXPECT_EQ(manifest_url(hosts, unix_millis(when)),
            "https://music.nuvra.test/downloads/nuvra-music-windows-update.json?_ts=1765540000123");
  // Times before 1970 clamp to zero, even one microsecond before.
  EXPECT_EQ(unix_millis(system_clock::time_point{} - std::chrono::hours(24)), 0u);
  EXPECT_EQ(unix_millis(system_clock::time_point{} - std::chrono::microseconds(1)), 0u);
}

// Records the prompt scripts the background task hands over.
struct PromptLog {
  // Stores the time under the same lock and wakes every waiter, so wait_for sees each new script.
  void add(std::string script) {
    std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
    times.push_back(std::chrono::steady_clock::now());
    cv.notify_all();
  }
  // Returns false when fewer than n scripts have arrived within limit.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return scripts.size() >= n; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> scripts;
  std::vector<std::chrono::steady_clock::time_point> times;
};

class BackgroundCheck : public UpdateCheck {
 protected:
  // Stops the io_context first, since the work guard keeps run() from returning on its own. It
  // then joins the thread before the fixture's members are destroyed.
  void TearDown() override {
    io.stop();
    if (runner.joinable()) runner.join();
  }
  void run() {
    runner = std::thread([this] { io.run(); });
  }
  asio::io_context io;
  // Keeps io.run() going while no timer is pending, so the runner thread does not exit between
  // checks.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner;
};

TEST_F(BackgroundCheck, PromptsWithTheResultAndWaitsTheIntervalAfterEachCheckEnds) {
  release.set_manifest(manifest_json("1.1.0"));
  // The answer takes a while, so a schedule counted from the start of each
  // check would come too early.
  release.server().set_handler([this](const nuvra::test::HttpRequest&, nuvra::test::Response& res) {
    // The 150 ms delay makes each check take time, so the test can tell whether the interval
    // counts from the end of a check.
    std::this_thread::sleep_for(150ms);
    res.reply(200, manifest_json("1.1.0"));
  });
  PromptLog prompts;
  const auto started = std::chrono::steady_clock::now();
  spawn_update_check(updater, io.get_executor(), [&](std::string s) { prompts.add(std::move(s)); },
                     {.first_delay = 100ms, .interval = 250ms});
  run();
  ASSERT_TRUE(prompts.wait_for(2, 10s));
  // The script calls the page's prompt function only if it exists, passing the same JSON a command
  // would answer.
  EXPECT_EQ(prompts.scripts[0],
            "window.__nuvraMusicPromptDesktopUpdate&&window.__nuvraMusicPromptDesktopUpdate("
            R"({"currentVersion":"1.0.5","latestVersion":"1.1.0","mandatory":false,"notes":"","ok":true,)"
            R"("updateAvailable":true});)");
  const auto requests = release.server().requests();
  ASSERT_GE(requests.size(), 2u);
  // The first prompt comes no earlier than the first delay plus one answer time: 100 + 150 = 250
  // ms.
  EXPECT_GE(prompts.times[0] - started, 100ms + 150ms);
  // Second check: interval after the first ended, plus its own answer time.
  EXPECT_GE(prompts.times[1] - prompts.times[0], 250ms + 150ms);
}

TEST_F(BackgroundCheck, NoPromptWithoutANewerReleaseAndFailuresAreRetriedAtTheNextTurn) {
  // The first check fails on an undecodable answer and gives no prompt.
  release.set_manifest("not json", 200);
  PromptLog prompts;
  spawn_update_check(updater, io.get_executor(), [&](std::string s) { prompts.add(std::move(s)); },
                     {.first_delay = 10ms, .interval = 100ms});
  run();
  ASSERT_TRUE(release.server().wait_for_requests(1, 10s));
  // Once a request has arrived, the server switches to a release equal to the running one.
  release.set_manifest(manifest_json("1.0.5"));
  // Reaching three requests shows that the task keeps checking after a failure.
  ASSERT_TRUE(release.server().wait_for_requests(3, 10s));
  // No release is newer than 1.0.5, so no prompt may come.
  EXPECT_FALSE(prompts.wait_for(1, 200ms));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->version, "1.0.5");
}

}  // namespace
}  // namespace nuvra::updates
