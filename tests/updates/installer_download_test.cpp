/*
 * Tests download_update against a local release server: the panel states pushed to the main
 * window, where the installer lands and with what permissions, and what is left after a digest
 * mismatch, a cut connection, a full disk, a stall or a time-out. The fixture builds an Updater on
 * the ReleaseServer's settings, with the updates folder inside a TempFolder. Its recorder turns
 * each pushed script into the panel-state JSON plus the downloading flag read at that moment.
 * on_push runs after each record, so a test can start a second download or a new check in the
 * middle of a running one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "release_server.h"
#include "support/small_disk.h"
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
using testing::sha256_hex;
namespace fs = std::filesystem;

// Every pushed script must be this prefix, a JSON object and ");"; the recorder checks both ends
// and parses what lies between.
const std::string kStatePrefix = "window.onNuvraMusicDesktopUpdateState&&window.onNuvraMusicDesktopUpdateState(";

// One pushed panel state, with the download flag as it stood at the push.
struct Pushed {
  nlohmann::json state;
  bool downloading;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Multiplication binds before %, so byte i is seed + (i*31) % 251; for seed 'a', byte 1 is 'a'+31.
// The pattern repeats only every 251 bytes, so a shifted or truncated copy changes the digest.
std::string bytes_of(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 % 251);
  return s;
}

class InstallerDownload : public ::testing::Test {
 protected:
  // Records every script as the panel state it carries.
  MainWindowScript recorder(std::vector<Pushed>& log) {
    return [this, &log](std::string script) {
      // rfind with position 0 only matches at the start, so 0 means the script begins with the
      // prefix. An ASSERT here leaves only the lambda.
      ASSERT_EQ(script.rfind(kStatePrefix, 0), 0u) << script;
      ASSERT_EQ(script.substr(script.size() - 2), ");");
      const auto json = script.substr(kStatePrefix.size(), script.size() - kStatePrefix.size() - 2);
      // Reading the flag during the push lets tests see whether the download still held it when
      // the page got the state.
      const bool downloading = *updater.state().with([](UpdateState& s) { return s.downloading; });
      log.push_back({nlohmann::json::parse(json), downloading});
      if (on_push) on_push(log.back());
    };
  }
  // "main" is the window the updater accepts; "other" is refused in
  // RefusalsBeforeTheFlagPushNothingAndLeaveTheFlag.
  CommandResult download(std::vector<Pushed>& log) { return download_update(updater, "main", recorder(log)); }

  UpdateState snapshot() {
    return *updater.state().with([](UpdateState& s) { return s; });
  }
  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    // Refused downloads may never create the folder, so an absent folder counts as empty.
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator yields no fixed order, so names are sorted before comparing.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder temp;
  // Only the path is set here; several tests expect the updater itself to create the folder, or
  // not to.
  fs::path folder = temp.path() / "cache" / "com.kelmora.nuvramusic.desktop" / "NUVRA Music Updates";
  ReleaseServer release;
  // Declared after release and folder, so both exist when the settings are built.
  Updater updater{release.settings(folder)};
  std::function<void(const Pushed&)> on_push;
};

// Builds the five-field state the panel receives; label and action stay empty while the download
// is busy.
nlohmann::json state(const std::string& status, int progress, bool busy, const std::string& label = "",
                     const std::string& action = "") {
  return {
      {"status", status}, {"progress", progress}, {"busy", busy}, {"primaryLabel", label}, {"primaryAction", action}};
}
const nlohmann::json kStarting = state("Начинаем загрузку…", 0, true);
const nlohmann::json kVerifying = state("Проверяем целостность…", 100, true);
const nlohmann::json kVerified = state("Обновление скачано и проверено.", 100, false, "Перезапустить и обновить",
                                       "install");
nlohmann::json failed(const std::string& error) {
  return state("Не удалось загрузить обновление: " + error, 0, false, "Повторить", "retry");
}

TEST_F(InstallerDownload, KnownLengthPushesProgressHeldBelowHundredUntilVerified) {
  // 3 MiB plus 5 bytes is shown as "3.0 МБ", so the last progress line reads 3.0 of 3.0.
  const std::string bytes = bytes_of(3 * 1048576 + 5, 'a');
  release.publish("1.1.0", {bytes, true});
  std::vector<Pushed> pushes;
  const CommandResult result = download(pushes);
  ASSERT_TRUE(result.ok) << result.error;

  const fs::path installer = folder / "NUVRA-Music-Setup-1.1.0-x64.exe";
  EXPECT_EQ(compact_json(result.value), compact_json({{"ok", true}, {"path", installer.string()}, {"ready", true}}));
  EXPECT_EQ(sha256_hex(read_file(installer)), sha256_hex(bytes));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"NUVRA-Music-Setup-1.1.0-x64.exe"});
  // Both the installer and the folder must be owner-only (0700), with no group or other bits.
  EXPECT_EQ(fs::status(installer).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  const UpdateState after = snapshot();
  EXPECT_EQ(after.downloaded_path, installer);
  EXPECT_FALSE(after.downloading);

  // At least the start, two progress pushes, verifying and verified.
  ASSERT_GE(pushes.size(), 5u);
  EXPECT_EQ(pushes.front().state, kStarting);
  std::uint64_t previous = 0;
  // Index 0 is kStarting and the last two are verifying and verified; everything between is
  // progress.
  for (std::size_t i = 1; i + 2 < pushes.size(); ++i) {
    const auto& s = pushes[i].state;
    EXPECT_EQ(s["busy"], true);
    EXPECT_EQ(s["primaryLabel"], "");
    const std::string status = s["status"];
    EXPECT_TRUE(status.starts_with("Скачано ") && status.ends_with(" из 3.0 МБ")) << status;
    EXPECT_GE(s["progress"].get<std::uint64_t>(), previous);
    // Progress stays at or below 99 until verification, so 100 is shown only with kVerifying.
    EXPECT_LE(s["progress"].get<std::uint64_t>(), 99u);
    previous = s["progress"];
  }
  EXPECT_EQ(pushes[pushes.size() - 3].state["status"], "Скачано 3.0 из 3.0 МБ");
  EXPECT_EQ(pushes[pushes.size() - 3].state["progress"], 99);
  EXPECT_EQ(pushes[pushes.size() - 2].state, kVerifying);
  EXPECT_EQ(pushes.back().state, kVerified);
  // The ready state reaches the page while the download still holds the flag.
  EXPECT_TRUE(pushes.back().downloading);
}

TEST_F(InstallerDownload, UnknownLengthShowsOnlyTheAmountAndAnEmptyBar) {
  // 1572864 bytes is 1.5 MiB, hence the last status "Скачано 1.5 МБ".
  const std::string bytes = bytes_of(1572864, 'b');
  release.publish("1.1.0", {bytes, false});
  std::vector<Pushed> pushes;
  ASSERT_TRUE(download(pushes).ok);
  ASSERT_GE(pushes.size(), 4u);
  for (std::size_t i = 1; i + 2 < pushes.size(); ++i) {
    const std::string status = pushes[i].state["status"];
    EXPECT_TRUE(status.starts_with("Скачано ") && status.ends_with(" МБ") && status.find(" из ") == std::string::npos)
        << status;
    // Without a known total the bar stays at 0 and the status shows only the amount, with no " из
    // " total.
    EXPECT_EQ(pushes[i].state["progress"], 0);
  }
  EXPECT_EQ(pushes[pushes.size() - 3].state["status"], "Скачано 1.5 МБ");
  EXPECT_EQ(pushes[pushes.size() - 2].state, kVerifying);
  EXPECT_EQ(pushes.back().state, kVerified);
}

TEST_F(InstallerDownload, DigestMismatchRemovesThePartAndKeepsTheEarlierInstaller) {
  // A first, good download of 1.1.0 leaves the installer that the failed one must keep.
  release.publish("1.1.0", {bytes_of(4096, 'c')});
  std::vector<Pushed> first;
  ASSERT_TRUE(download(first).ok);
  const fs::path earlier = folder / "NUVRA-Music-Setup-1.1.0-x64.exe";

  release.set_installer("/setup/1.2.0.exe", {bytes_of(5000, 'd')});
  // The digest is of a different text, so the 5000 downloaded bytes can never match.
  release.set_manifest(nlohmann::json{{"version", "1.2.0"},
                                      {"setupUrl", "https://music.nuvra.test/setup/1.2.0.exe"},
                                      {"sha256", sha256_hex("something else")}}
                           .dump());
  // The check stores the 1.2.0 manifest, which the following download then uses.
  ASSERT_TRUE(check_for_updates(updater, "main").ok);
  std::vector<Pushed> pushes;
  const CommandResult result = download(pushes);
  EXPECT_EQ(result.error, "update_hash_mismatch");
  // The 1.2.0 part file is gone and only the earlier installer remains.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"NUVRA-Music-Setup-1.1.0-x64.exe"});
  // downloaded_path still points at the 1.1.0 installer after the failure.
  EXPECT_EQ(snapshot().downloaded_path, earlier);
  ASSERT_GE(pushes.size(), 3u);
  EXPECT_EQ(pushes[pushes.size() - 2].state, kVerifying);
  EXPECT_EQ(pushes.back().state, failed("update_hash_mismatch"));
  // The flag is cleared before the failure reaches the page.
  EXPECT_FALSE(pushes.back().downloading);
}

TEST_F(InstallerDownload, SecondDownloadWhileOneRunsIsBusyAndPushesNothing) {
  release.publish("1.1.0", {bytes_of(600000, 'e')});
  std::vector<Pushed> pushes;
  std::vector<Pushed> second_pushes;
  std::optional<CommandResult> second;
  // Runs inside the first download's push, while that download holds the flag; the `!second` guard
  // starts the second download only once.
  on_push = [&](const Pushed& p) {
    if (!second && p.state["status"].get<std::string>().starts_with("Скачано ")) {
      second = download_update(updater, "main", recorder(second_pushes));
    }
  };
  ASSERT_TRUE(download(pushes).ok);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error, "update_download_busy");
  EXPECT_TRUE(second_pushes.empty());
  EXPECT_EQ(pushes.back().state, kVerified);
  EXPECT_FALSE(snapshot().downloading);
}

// The download keeps the 1.1.0 manifest it started with, even though the check replaces the stored
// manifest with 1.3.0.
TEST_F(InstallerDownload, ACheckReplacingTheManifestMidDownloadDoesNotTouchIt) {
  const std::string bytes = bytes_of(600000, 'f');
  release.publish("1.1.0", {bytes});
  ASSERT_TRUE(check_for_updates(updater, "main").ok);
  bool replaced = false;
  on_push = [&](const Pushed& p) {
    if (!replaced && p.state["status"].get<std::string>().starts_with("Скачано ")) {
      replaced = true;
      release.publish("1.3.0", {bytes_of(100, 'g')});
      ASSERT_TRUE(check_for_updates(updater, "main").ok);
    }
  };
  std::vector<Pushed> pushes;
  const CommandResult result = download(pushes);
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value["path"], (folder / "NUVRA-Music-Setup-1.1.0-x64.exe").string());
  EXPECT_EQ(read_file(folder / "NUVRA-Music-Setup-1.1.0-x64.exe"), bytes);
  EXPECT_EQ(snapshot().manifest->version, "1.3.0");
}

TEST_F(InstallerDownload, StoredNewerManifestIsUsedWithoutANewCheck) {
  release.publish("1.1.0", {bytes_of(1000, 'h')});
  ASSERT_TRUE(check_for_updates(updater, "main").ok);
  std::vector<Pushed> pushes;
  ASSERT_TRUE(download(pushes).ok);
  // Only the explicit check fetched the manifest; the download did not fetch it again.
  EXPECT_EQ(release.count(std::string(kManifestPath)), 1u);
}

TEST_F(InstallerDownload, NoNewerReleaseAfterTheRepeatedCheck) {
  // No check ran first, so the download fetches the manifest itself, and 1.0.5 is reported as no
  // update.
  release.publish("1.0.5", {bytes_of(10, 'i')});
  std::vector<Pushed> pushes;
  EXPECT_EQ(download(pushes).error, "no_update_available");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].state, failed("no_update_available"));
  // No installer was requested at all.
  EXPECT_EQ(release.count("/setup/"), 0u);
  EXPECT_FALSE(snapshot().downloading);
}

TEST_F(InstallerDownload, FailedRepeatedCheckAnswersItsText) {
  // The download's own check fails, and its HTTP status text becomes the error.
  release.set_manifest("{}", 404);
  std::vector<Pushed> pushes;
  EXPECT_EQ(download(pushes).error, "HTTP status 404 Not Found");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].state, failed("HTTP status 404 Not Found"));
}

TEST_F(InstallerDownload, InstallerStatusErrorTouchesNoFile) {
  release.publish("1.1.0", {bytes_of(10, 'j')});
  // The digest is never used here, because the installer request fails first.
  release.set_manifest(nlohmann::json{{"version", "1.1.0"},
                                      {"setupUrl", "https://music.nuvra.test/missing.exe"},
                                      {"sha256", std::string(64, '0')}}
                           .dump());
  std::vector<Pushed> pushes;
  EXPECT_EQ(download(pushes).error, "HTTP status 404 Not Found");
  // A failed installer request does not even create the folder.
  EXPECT_FALSE(fs::exists(folder));
  // Exactly the start and the failure, with no progress in between.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0].state, kStarting);
  EXPECT_EQ(pushes[1].state, failed("HTTP status 404 Not Found"));
}

TEST_F(InstallerDownload, RedirectToAnotherHttpsHostIsFollowedButNotToHttp) {
  const std::string bytes = bytes_of(2000, 'k');
  release.publish("1.1.0", {bytes});
  release.set_installer("/mirror/1.1.0.exe", {bytes});
  // downloads.test is among the certificate's names, so an HTTPS redirect to it is followed.
  release.set_redirect("/setup/1.1.0.exe", "https://downloads.test/mirror/1.1.0.exe");
  std::vector<Pushed> pushes;
  ASSERT_TRUE(download(pushes).ok);
  EXPECT_EQ(release.count("/mirror/"), 1u);

  release.publish("1.2.0", {bytes});
  ASSERT_TRUE(check_for_updates(updater, "main").ok);
  // The same target over plain http must be refused.
  release.set_redirect("/setup/1.2.0.exe", "http://downloads.test/mirror/1.1.0.exe");
  std::vector<Pushed> refused;
  const CommandResult result = download(refused);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(fs::exists(folder / "NUVRA-Music-Setup-1.2.0-x64.exe"));
  // The mirror count is unchanged, so no request reached it over http.
  EXPECT_EQ(release.count("/mirror/"), 1u);
}

TEST_F(InstallerDownload, SpaceInTheInstallerAddressIsRequestedAsPercentTwenty) {
  const std::string bytes = bytes_of(3000, 's');
  // The server knows only the percent-encoded path; the manifest gives it with literal spaces.
  release.set_installer("/setup/NUVRA%20Music%20Setup.exe", {bytes});
  release.set_manifest(nlohmann::json{{"version", "1.1.0"},
                                      {"setupUrl", "https://music.nuvra.test/setup/NUVRA Music Setup.exe"},
                                      {"sha256", sha256_hex(bytes)}}
                           .dump());
  std::vector<Pushed> pushes;
  const CommandResult result = download(pushes);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(read_file(folder / "NUVRA-Music-Setup-1.1.0-x64.exe"), bytes);
  EXPECT_EQ(release.count("/setup/NUVRA%20Music%20Setup.exe"), 1u);
}

TEST_F(InstallerDownload, EarlierInstallerOfTheSameVersionIsReplaced) {
  fs::create_directories(folder);
  // A stale installer and a longer part file; if the part were reused rather than replaced, its
  // extra tail would survive.
  std::ofstream(folder / "NUVRA-Music-Setup-1.1.0-x64.exe") << "stale";
  std::ofstream(folder / "NUVRA-Music-Setup-1.1.0-x64.exe.part") << "left by a cut download, longer than the new";
  const std::string bytes = bytes_of(10, 'l');
  release.publish("1.1.0", {bytes});
  std::vector<Pushed> pushes;
  ASSERT_TRUE(download(pushes).ok);
  EXPECT_EQ(read_file(folder / "NUVRA-Music-Setup-1.1.0-x64.exe"), bytes);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"NUVRA-Music-Setup-1.1.0-x64.exe"});
}

TEST_F(InstallerDownload, VersionThatIsNoPlainReleaseTextWritesNothing) {
  // A path escape, a space and a backslash; each is refused before anything is written.
  for (const std::string version : {"1.1.0/../../../escape", "1.1 0", "2.0\\x"}) {
    const std::string bytes = bytes_of(10, 'm');
    release.set_installer("/setup/odd.exe", {bytes});
    release.set_manifest(nlohmann::json{{"version", version},
                                        {"setupUrl", "https://music.nuvra.test/setup/odd.exe"},
                                        {"sha256", sha256_hex(bytes)}}
                             .dump());
    std::vector<Pushed> pushes;
    EXPECT_EQ(download(pushes).error, "update_version_invalid") << version;
    EXPECT_EQ(pushes.back().state, failed("update_version_invalid"));
  }
  std::vector<std::string> everything;
  // Nothing at all under the temp folder, not even the updates folder.
  for (const auto& e : fs::recursive_directory_iterator(temp.path())) everything.push_back(e.path().string());
  // The streamed message is only evaluated on failure, that is when `everything` is non-empty.
  EXPECT_TRUE(everything.empty()) << everything.front();
}

TEST_F(InstallerDownload, LinkedOrForeignFolderIsRefused) {
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(folder.parent_path());
  // The updates folder itself is a symbolic link to another folder.
  fs::create_directory_symlink(elsewhere, folder);
  release.publish("1.1.0", {bytes_of(10, 'n')});
  std::vector<Pushed> pushes;
  const CommandResult result = download(pushes);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("symbolic link"), std::string::npos) << result.error;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(snapshot().downloading);

  if (::geteuid() != 0) return;  // only root can hand a folder to someone else
  fs::remove(folder);
  fs::create_directories(folder);
  // Hands the folder to uid 65534, which differs from root's 0, the effective user here.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const CommandResult foreign = download(pushes);
  EXPECT_NE(foreign.error.find("belongs to another user"), std::string::npos) << foreign.error;
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(InstallerDownload, PlantedLinkAtThePartPathIsNotFollowed) {
  const fs::path victim = temp.path() / "victim";
  std::ofstream(victim) << "keep";
  fs::create_directories(folder);
  // A link planted at the part path must be replaced rather than written through to `victim`.
  fs::create_symlink(victim, folder / "NUVRA-Music-Setup-1.1.0-x64.exe.part");
  const std::string bytes = bytes_of(10, 'o');
  release.publish("1.1.0", {bytes});
  std::vector<Pushed> pushes;
  ASSERT_TRUE(download(pushes).ok);
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(read_file(folder / "NUVRA-Music-Setup-1.1.0-x64.exe"), bytes);
}

TEST_F(InstallerDownload, LooseFolderIsMadePrivate) {
  fs::create_directories(folder);
  // The folder starts with every permission bit set, and the download narrows it to 0700.
  fs::permissions(folder, fs::perms::all);
  release.publish("1.1.0", {bytes_of(10, 'p')});
  std::vector<Pushed> pushes;
  ASSERT_TRUE(download(pushes).ok);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(InstallerDownload, CutConnectionFailsAndRemovesThePart) {
  release.publish("1.1.0", {bytes_of(10, 'q')});
  release.server().set_handler([](const nuvra::test::HttpRequest& req, nuvra::test::Response& res) {
    if (req.target.starts_with("/setup/")) {
      // Declares 100000 bytes, sends 5000, then drops the connection, so the body ends early.
      res.head(200, {}, 100000, nuvra::test::Framing::fixed);
      res.send(std::string(5000, 'x'));
      res.abort();
    } else {
      // The digest is irrelevant, because the body never completes.
      res.reply(200, nlohmann::json{{"version", "1.1.0"},
                                    {"setupUrl", "https://music.nuvra.test/setup/1.1.0.exe"},
                                    {"sha256", std::string(64, '1')}}
                         .dump());
    }
  });
  std::vector<Pushed> pushes;
  const CommandResult result = download(pushes);
  EXPECT_FALSE(result.ok);
  // The failed push carries the same text as the returned error.
  EXPECT_EQ(pushes.back().state, failed(result.error));
  EXPECT_TRUE(folder_names().empty());
  EXPECT_TRUE(snapshot().downloaded_path.empty());
}

TEST_F(InstallerDownload, AFullDiskFailsClearlyAndLeavesNoPart) {
  // 256 KiB holds the 1000-byte installer but not the 1 MiB one.
  nuvra::test::SmallDisk disk(256 * 1024);
  const fs::path small_folder = disk.path() / "NUVRA Music Updates";
  Updater on_small_disk(release.settings(small_folder));
  // An earlier verified installer stays where it is.
  release.publish("1.0.9", {bytes_of(1000, 'o')});
  // An empty script function: the download runs without pushing anything.
  ASSERT_TRUE(download_update(on_small_disk, "main", {}).ok);
  release.publish("1.1.0", {bytes_of(1024 * 1024, 'f')});
  ASSERT_TRUE(check_for_updates(on_small_disk, "main").ok);
  std::vector<Pushed> pushes;
  const CommandResult result = download_update(on_small_disk, "main", recorder(pushes));
  // full_error gives ENOSPC's text when the tmpfs was mounted and EFBIG's when the file-size limit
  // stands in.
  EXPECT_EQ(result.error, "cannot write installer: " + disk.full_error());
  EXPECT_EQ(pushes.back().state, failed(result.error));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(small_folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"NUVRA-Music-Setup-1.0.9-x64.exe"});
  const UpdateState after = *on_small_disk.state().with([](UpdateState& s) { return s; });
  EXPECT_EQ(after.downloaded_path, small_folder / "NUVRA-Music-Setup-1.0.9-x64.exe");
  EXPECT_FALSE(after.downloading);
}

TEST_F(InstallerDownload, SlowDownloadRunsIntoTheTimeOut) {
  UpdaterSettings settings = release.settings(folder);
  // The body takes 16 pieces of 4 bytes with 100 ms pauses, about 1.6 s, far past 300 ms.
  settings.installer_timeout = 300ms;
  Updater slow(settings);
  const std::string bytes = bytes_of(64, 'r');
  release.publish("1.1.0", {bytes});
  release.server().set_handler([bytes](const nuvra::test::HttpRequest& req, nuvra::test::Response& res) {
    if (req.target.starts_with("/setup/")) {
      res.head(200, {}, bytes.size(), nuvra::test::Framing::fixed);
      res.drip(bytes, 4, 100ms);
    } else {
      res.reply(200, nlohmann::json{{"version", "1.1.0"},
                                    {"setupUrl", "https://music.nuvra.test/setup/1.1.0.exe"},
                                    {"sha256", sha256_hex(bytes)}}
                         .dump());
    }
  });
  const CommandResult result = download_update(slow, "main", {});
  EXPECT_FALSE(result.ok);
  // "imeout" matches both "Timeout" and "timeout".
  EXPECT_NE(result.error.find("imeout"), std::string::npos) << result.error;
}

// Serves the 1.1.0 manifest for `bytes`, and the installer through `serve`.
void serve_installer(ReleaseServer& release, const std::string& bytes,
                     std::function<void(nuvra::test::Response&)> serve) {
  const std::string manifest = nlohmann::json{{"version", "1.1.0"},
                                              {"setupUrl", "https://music.nuvra.test/setup/1.1.0.exe"},
                                              {"sha256", sha256_hex(bytes)}}
                                   .dump();
  release.server().set_handler([manifest, serve](const nuvra::test::HttpRequest& req, nuvra::test::Response& res) {
    if (req.target.starts_with("/setup/")) serve(res);
    else res.reply(200, manifest);
  });
}

TEST_F(InstallerDownload, AStalledOrDrippingDownloadEndsAndTheNextIsAccepted) {
  const std::string bytes = bytes_of(4 * 1048576, 'u');
  nuvra::test::Gate server_done;
  // Declared after the gate, so it is destroyed first: handlers are stopped and joined while the
  // gate they wait on still exists.
  const nuvra::test::StopServerAtScopeEnd handlers_end_first{release.server()};
  const struct {
    const char* name;
    std::function<void(nuvra::test::Response&)> serve;
  } cases[] = {
      // Half the installer, then nothing more on an open connection.
      {"stall",
       [&](nuvra::test::Response& res) {
         res.head(200, {}, bytes.size(), nuvra::test::Framing::fixed);
         res.send(std::string_view(bytes).substr(0, bytes.size() / 2));
         // Holds the connection open without sending more, until the gate opens or 60 s pass.
         server_done.wait(60s);
       }},
      // Never silent, yet far below the floor: 64 bytes every 100 ms.
      {"drip",
       [&](nuvra::test::Response& res) {
         res.head(200, {}, bytes.size(), nuvra::test::Framing::fixed);
         // 64 bytes per 100 ms is 640 B/s; the loop ends when the gate opens or a send fails.
         for (std::size_t at = 0; !server_done.wait(100ms) && at < bytes.size(); at += 64)
           if (!res.send(std::string_view(bytes).substr(at, 64))) return;
       }},
  };
  // The profile's 60 s of silence and 60 s below 1 KiB/s, shortened.
  UpdaterSettings settings = release.settings(folder);
  // The 1 s silence limit ends the stall case, and the 2 s window below the rate floor ends the
  // drip case.
  settings.installer_stall_timeout = 1s;
  settings.installer_slow_window = 2s;
  Updater limited(settings);
  for (const auto& c : cases) {
    serve_installer(release, bytes, c.serve);
    std::vector<Pushed> pushes;
    // Run asynchronously so the test can bound its own wait at 30 s.
    auto running = std::async(std::launch::async, [&] { return download_update(limited, "main", recorder(pushes)); });
    const bool ended = running.wait_for(30s) == std::future_status::ready;
    // Opening the gate frees the server's handler, so the hung download can end before the ASSERT
    // leaves.
    if (!ended) server_done.open();
    ASSERT_TRUE(ended) << c.name << ": the download is still running";
    const CommandResult result = running.get();
    // "Timeout was reached" is curl's text for an operation time-out.
    EXPECT_EQ(result.error, "Timeout was reached") << c.name;
    EXPECT_EQ(pushes.back().state, failed("Timeout was reached")) << c.name;
    EXPECT_TRUE(folder_names().empty()) << c.name;
    EXPECT_FALSE(limited.state().with([](UpdateState& s) { return s.downloading; }).value()) << c.name;

    // The user can try again at once, and a healthy server completes it.
    serve_installer(release, bytes, [&](nuvra::test::Response& res) {
      res.head(200, {}, bytes.size(), nuvra::test::Framing::fixed);
      res.send(bytes);
    });
    std::vector<Pushed> retry;
    const CommandResult again = download_update(limited, "main", recorder(retry));
    ASSERT_TRUE(again.ok) << c.name << ": " << again.error;
    EXPECT_EQ(read_file(folder / "NUVRA-Music-Setup-1.1.0-x64.exe"), bytes);
    // Removed so the next case starts with an empty folder.
    fs::remove(folder / "NUVRA-Music-Setup-1.1.0-x64.exe");
  }
  // Releases any handler still waiting on the gate, so the server stops promptly.
  server_done.open();
}

TEST_F(InstallerDownload, AServerThatNeverAnswersTheHandshakeIsGivenUpOnAtTheConnectBound) {
  // The whole-exchange limits lie far past the test's own limit, so only the
  // bound on connecting can end these requests in time.
  UpdaterSettings settings = release.settings(folder);
  settings.connect_timeout = 2s;
  settings.manifest_timeout = 1h;
  settings.installer_timeout = 1h;
  Updater limited(settings);
  const std::string bytes = bytes_of(100, 'h');
  // A stored manifest, so the download goes straight to the installer without a check of its own.
  ASSERT_TRUE(limited.state().with([&](UpdateState& s) {
    s.manifest = UpdateManifest{"1.1.0", "https://music.nuvra.test/setup/1.1.0.exe", "", sha256_hex(bytes)};
  }));
  // The server accepts TCP connections but never answers the TLS handshake.
  release.server().set_tls_stall(true);
  std::vector<Pushed> pushes;
  const struct {
    const char* name;
    std::function<CommandResult()> run;
  } cases[] = {
      {"update check", [&] { return check_for_updates(limited, "main"); }},
      {"installer download", [&] { return download_update(limited, "main", recorder(pushes)); }},
  };
  for (const auto& c : cases) {
    auto running = std::async(std::launch::async, c.run);
    const bool ended = running.wait_for(60s) == std::future_status::ready;
    // Dropping the server's connections frees a request that still waits.
    if (!ended) release.server().stop();
    ASSERT_TRUE(ended) << c.name << ": still waiting for the handshake";
    EXPECT_EQ(running.get().error, "Timeout was reached") << c.name;
  }
  EXPECT_EQ(pushes.back().state, failed("Timeout was reached"));
  EXPECT_TRUE(folder_names().empty());
  EXPECT_FALSE(snapshot().downloading);
  // At least one stalled connection per case.
  EXPECT_GE(release.server().connections_accepted(), 2u);

  // The program's own bound, where no test shortens it.
  for (const auto& built :
       {build_manifest_client(release.settings(folder)), build_installer_client(release.settings(folder))}) {
    ASSERT_TRUE(built.client) << built.error;
    // Both clients must use 15 s as their connect bound.
    EXPECT_EQ(built.client->options().connect_timeout, 15s);
  }
}

TEST_F(InstallerDownload, RefusalsBeforeTheFlagPushNothingAndLeaveTheFlag) {
  release.publish("1.1.0", {bytes_of(10, 's')});
  std::vector<Pushed> pushes;
  // The wrong window is refused before any push or request.
  EXPECT_EQ(download_update(updater, "other", recorder(pushes)).error, "window_not_allowed");
  EXPECT_TRUE(pushes.empty());
  EXPECT_EQ(release.server().request_count(), 0u);

  // A poisoned state lock is refused with "update_lock", still before anything is pushed.
  updater.state().poison_for_test();
  EXPECT_EQ(download_update(updater, "main", recorder(pushes)).error, "update_lock");
  EXPECT_TRUE(pushes.empty());
}

TEST_F(InstallerDownload, WithoutAMainWindowTheDownloadStillRecordsItsPath) {
  release.publish("1.1.0", {bytes_of(100, 't')});
  // With no script at all, the downloaded path is still recorded.
  const CommandResult result = download_update(updater, "main", {});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(snapshot().downloaded_path, folder / "NUVRA-Music-Setup-1.1.0-x64.exe");
}

}  // namespace
}  // namespace nuvra::updates
