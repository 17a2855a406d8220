// The opener against a private desktop: before any test runs, main() points
// every XDG folder at a fresh folder whose only program for web, mail and
// telephone addresses is a script that records its arguments. GIO reads
// those folders once per process, so they are set before GLib is touched;
// whatever a test hands over ends up in the record, and nothing the machine
// has registered (a real browser) can ever be started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/opener.h"

namespace {

namespace fs = std::filesystem;

fs::path g_desktop;  // the private desktop's folder
fs::path g_record;   // one line per argument the recording program got

void write_text(const fs::path& path, const std::string& text,
                fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

// Sets up the private desktop; answers false when it cannot be had.
bool make_private_desktop() {
  std::string pattern = (fs::temp_directory_path() / "nuvra-opener-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  g_desktop = pattern;
  g_record = g_desktop / "opened.txt";
  const fs::path script = g_desktop / "record-url.sh";
  write_text(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + g_record.string() + "'; done\n",
             fs::perms::owner_all);
  const char* schemes[] = {"http", "https", "mailto", "tel"};
  std::string mime_types;
  std::string defaults = "[Default Applications]\n";
  for (const char* s : schemes) {
    mime_types += std::string("x-scheme-handler/") + s + ";";
    defaults += std::string("x-scheme-handler/") + s + "=url-recorder.desktop\n";
  }
  write_text(g_desktop / "share" / "applications" / "url-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=URL recorder\nExec=" + script.string() +
                 " %u\nNoDisplay=true\nMimeType=" + mime_types + "\n");
  write_text(g_desktop / "config" / "mimeapps.list", defaults);
  fs::create_directories(g_desktop / "data");
  fs::create_directories(g_desktop / "config-dirs");
  ::setenv("XDG_DATA_DIRS", (g_desktop / "share").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (g_desktop / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_desktop / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (g_desktop / "config-dirs").c_str(), 1);
  ::setenv("HOME", g_desktop.c_str(), 1);
  // No session bus to announce launches on, and none started for us.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (g_desktop / "no-bus").string()).c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  return true;
}

std::vector<std::string> recorded() {
  std::vector<std::string> lines;
  std::ifstream in(g_record);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until the recording program has received `marker`; the programs run
// after open_url returns.
std::vector<std::string> wait_for_record(const std::string& marker) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto lines = recorded();
    for (const auto& l : lines)
      if (l == marker) return lines;
    if (std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(Opener, PassesOnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://example.com/x", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"https://user@example.com:8443/a?b=c#d", true},
      {"https://[::1]/x", true},
      {"https://пример.рф/", true},
      // A browser loads these, encoding the spaces itself.
      {"https://example.com/a b?q=c d", true},
      {"mailto:someone@example.com", true},
      {"tel:+100", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"nuvramusic://localhost/index.html", false},
      {"steam://run/1", false},
      {"smb://host/share", false},
      {"/usr/bin/xterm", false},
      {"https", false},
      {":https://x", false},
      {"", false},
      {"data:text/html,x", false},
      // Web addresses must name a host: the scope's patterns are "http://*"
      // and "https://*", not the bare schemes.
      {"https:example.com", false},
      {"http:/example.com", false},
      {"https:", false},
      {"HTTPS:example.com", false},
      {"https://", false},
      // Hosts no browser could reach.
      {"https://exa mple.com/", false},
      {"https://exa%20mple.com/", false},
      {"https://exa\tmple.com/", false},
      {"https://exa<mple.com/", false},
      {"https://example.com:99999/", false},
      {"https://[::1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::opener_accepts(c.url), c.accepted) << c.url;
}

TEST(Opener, HandsAnAcceptedAddressToTheDefaultProgramAsOneArgument) {
  const std::string urls[] = {"https://example.com/a b?q=1&r=2", "mailto:someone@example.com", "tel:+100"};
  for (const auto& url : urls) {
    EXPECT_EQ(shell::open_url(url), std::nullopt) << url;
    const auto lines = wait_for_record(url);
    EXPECT_NE(std::find(lines.begin(), lines.end(), url), lines.end()) << url;
  }
}

TEST(Opener, RefusesBeforeAskingTheSystem) {
  auto err = shell::open_url("file:///etc/passwd");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "Not allowed to open url file:///etc/passwd");
  // An accepted scheme whose host no browser could load goes nowhere either.
  for (const char* url : {"https://exa mple.com/", "https://exa<mple.com/", "http://example.com:99999/"}) {
    EXPECT_TRUE(shell::open_url(url).has_value()) << url;
  }
  // The program did get the address that came after them, and nothing else.
  const std::string marker = "https://example.com/after-the-refused-ones";
  ASSERT_EQ(shell::open_url(marker), std::nullopt);
  EXPECT_EQ(wait_for_record(marker), std::vector<std::string>{marker});
}

}  // namespace

int main(int argc, char** argv) {
  if (!make_private_desktop()) {
    std::fprintf(stderr, "cannot make the private desktop folder\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(g_desktop, ec);
  return rc;
}
