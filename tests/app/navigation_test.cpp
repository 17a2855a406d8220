#include "app/navigation.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvra {
namespace {

const AllowedHosts kHosts{"music.nuvraclub.com", "nuvraclub.com", "steamcommunity.com", "store.steampowered.com"};

struct Recorder {
  std::vector<std::string> opened;
  std::vector<std::string> loaded;
  NavigationEffects effects() {
    return {[this](const std::string& u) { opened.push_back(u); },
            [this](const std::string& u) { loaded.push_back(u); }};
  }
};

enum class Expect { allow, opener, dropped };

struct Case {
  const char* url;
  Expect expect;
};

// The main frame's decision and what happens to a refused address.
const Case kMainFrame[] = {
    // Embedded pages and the engine's own documents.
    {"nuvramusic://localhost/index.html", Expect::allow},
    {"NuvraMusic://localhost/index.html?lang=en#top", Expect::allow},
    {"asset://localhost/audio-cache/x.mp3", Expect::allow},
    {"about:blank", Expect::allow},
    {"about:srcdoc", Expect::allow},
    {"blob:nuvramusic://localhost/4f1c2d", Expect::allow},
    {"data:text/html,<b>raw markup with spaces</b>", Expect::allow},
    // The four https hosts, any port, capitals folded, whole-host match.
    {"https://music.nuvraclub.com/", Expect::allow},
    {"https://music.nuvraclub.com:8443/api/v1?x=1", Expect::allow},
    {"https://MUSIC.NuvraClub.COM/Path", Expect::allow},
    {"HTTPS://nuvraclub.com/", Expect::allow},
    {"https://steamcommunity.com/openid/login", Expect::allow},
    {"https://store.steampowered.com/app/1", Expect::allow},
    {"https://user:pw@music.nuvraclub.com/", Expect::allow},
    {"https://www.music.nuvraclub.com/", Expect::opener},
    {"https://sub.nuvraclub.com/", Expect::opener},
    {"https://steampowered.com/", Expect::opener},
    {"https://music.nuvraclub.com.evil.com/", Expect::opener},
    {"https://evilnuvraclub.com/", Expect::opener},
    {"https://music.nuvraclub.com./", Expect::opener},
    // Plain http never, even on an admitted host.
    {"http://music.nuvraclub.com/", Expect::opener},
    {"http://localhost/index.html", Expect::opener},
    // The address says one host, the browser would go to another.
    {"https://music.nuvraclub.com@evil.com/", Expect::opener},
    {"https://music.nuvraclub.com:443@evil.com/", Expect::opener},
    {"https://evil.com#@music.nuvraclub.com/", Expect::opener},
    {"https://evil.com\\@music.nuvraclub.com/", Expect::dropped},
    {"https://evil.com\\\\music.nuvraclub.com/", Expect::dropped},
    {"https://music.nuvraclub.com%00.evil.com/", Expect::dropped},
    {"https://music.nuvraclub.com /", Expect::dropped},
    // Percent-escapes in the host are read as the browser reads them.
    {"https://music%2Enuvraclub%2Ecom/", Expect::allow},
    // International names compare in their ASCII form.
    {"https://пример.рф/", Expect::opener},
    // Other schemes: only mail and telephone go to the system.
    {"mailto:support@nuvraclub.com", Expect::opener},
    {"MAILTO:support@nuvraclub.com?subject=hi", Expect::opener},
    {"tel:+15551234567", Expect::opener},
    {"file:///etc/passwd", Expect::dropped},
    {"javascript:alert(1)", Expect::dropped},
    {"steam://run/123", Expect::dropped},
    {"ftp://music.nuvraclub.com/", Expect::dropped},
    {"", Expect::dropped},
    {"not a url", Expect::dropped},
    {"//music.nuvraclub.com/", Expect::dropped},
};

// A main-frame navigation the user started with a click.
constexpr NavigationRequest kClicked{FrameKind::main, true, false};

TEST(Navigation, MainFrameTable) {
  for (const Case& c : kMainFrame) {
    SCOPED_TRACE(c.url);
    Recorder rec;
    const bool allowed = handle_navigation(c.url, kClicked, kHosts, rec.effects());
    EXPECT_EQ(allowed, c.expect == Expect::allow);
    EXPECT_TRUE(rec.loaded.empty());
    if (c.expect == Expect::opener) {
      EXPECT_EQ(rec.opened, std::vector<std::string>{c.url});
    } else {
      EXPECT_TRUE(rec.opened.empty());
    }
  }
}

TEST(Navigation, NormalisedFormIsWhatTheListSees) {
  const auto url = normalise_url("HTTPS://Music.NuvraClub.COM:9000/A?b#c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "music.nuvraclub.com");

  const auto idn = normalise_url("https://Пример.рф/");
  ASSERT_TRUE(idn);
  EXPECT_EQ(idn->host, "xn--e1afmkfd.xn--p1ai");
  EXPECT_TRUE(is_allowed_navigation(*idn, {"xn--e1afmkfd.xn--p1ai", "", "", ""}));

  const auto mail = normalise_url("mailto:a@b.c");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->host, "");
}

TEST(Navigation, EmptyHostEntriesAdmitNothing) {
  // A host-less https address must not match an unset entry.
  const AllowedHosts partial{"music.nuvraclub.com", "", "", ""};
  EXPECT_FALSE(is_allowed_navigation({"https", ""}, partial));
  EXPECT_TRUE(is_allowed_navigation({"https", "music.nuvraclub.com"}, partial));
}

TEST(Navigation, ForeignSubFrameIsLeftAlone) {
  // An embedded player from another site inside an admitted page: neither
  // blocked nor sent to the system browser.
  Recorder rec;
  EXPECT_TRUE(
      handle_navigation("https://www.youtube.com/embed/x", {FrameKind::sub, false, false}, kHosts, rec.effects()));
  EXPECT_TRUE(rec.opened.empty());
  EXPECT_TRUE(rec.loaded.empty());
}

struct NewWindowCase {
  const char* url;
  bool loads_in_main;
  bool opens_externally;
};

TEST(Navigation, NewWindowNeverCreatesOne) {
  const NewWindowCase cases[] = {
      {"https://store.steampowered.com/login", true, false},
      {"https://Steamcommunity.com:443/openid", true, false},
      {"nuvramusic://localhost/privacy.html", true, false},
      {"https://example.org/", false, true},
      {"http://music.nuvraclub.com/", false, true},
      {"mailto:a@b.c", false, true},
      {"file:///home/user/.ssh/id_rsa", false, false},
      {"https://evil.com\\@store.steampowered.com/", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Recorder rec;
    handle_new_window(c.url, kClicked, kHosts, rec.effects());
    EXPECT_EQ(rec.loaded.size(), c.loads_in_main ? 1u : 0u);
    EXPECT_EQ(rec.opened.size(), c.opens_externally ? 1u : 0u);
    if (c.loads_in_main) EXPECT_EQ(rec.loaded[0], c.url);
    if (c.opens_externally) EXPECT_EQ(rec.opened[0], c.url);
  }
}

TEST(Navigation, MissingEffectsAreTolerated) {
  // A missing main window or opener: the request is still refused quietly.
  EXPECT_FALSE(handle_navigation("https://example.org/", kClicked, kHosts, {}));
  handle_new_window("https://store.steampowered.com/", kClicked, kHosts, {});
  handle_new_window("https://example.org/", kClicked, kHosts, {});
}

struct RequestCase {
  const char* url;
  NavigationRequest request;
  Expect expect;
};

// What the engine reports before the frame is known or a body is sent.
// Mail and telephone addresses start a program only from the user's
// gesture, whichever frame asks; a refused address with a body is stopped
// and never handed on (it would arrive as a GET without its body).
const RequestCase kRequested[] = {
    {"mailto:support@nuvraclub.com", {FrameKind::any, true, false}, Expect::opener},
    {"tel:+15551234567", {FrameKind::any, true, false}, Expect::opener},
    {"mailto:support@nuvraclub.com", {FrameKind::any, false, false}, Expect::dropped},
    {"tel:+15551234567", {FrameKind::any, false, false}, Expect::dropped},
    {"TEL:+15551234567", {FrameKind::main, false, false}, Expect::dropped},
    {"MailTo:a@b.c", {FrameKind::main, false, false}, Expect::dropped},
    // A refused web page is still handed on without a gesture (the main
    // frame's response: the engine no longer says whether one started it).
    {"https://example.org/page", {FrameKind::main, false, false}, Expect::opener},
    // Bodies: refused hosts never see them, admitted ones do.
    {"https://example.org/form", {FrameKind::any, true, true}, Expect::dropped},
    {"http://127.0.0.1:8080/form", {FrameKind::any, false, true}, Expect::dropped},
    {"http://music.nuvraclub.com/form", {FrameKind::main, true, true}, Expect::dropped},
    {"mailto:a@b.c", {FrameKind::any, true, true}, Expect::dropped},
    {"https://music.nuvraclub.com/form", {FrameKind::any, false, true}, Expect::allow},
    {"https://store.steampowered.com/login", {FrameKind::any, true, true}, Expect::allow},
    {"nuvramusic://localhost/index.html", {FrameKind::any, false, true}, Expect::allow},
    // Custom handlers are dropped with or without a gesture.
    {"steam://run/1", {FrameKind::any, true, false}, Expect::dropped},
};

TEST(Navigation, RequestedNavigationTable) {
  for (const RequestCase& c : kRequested) {
    SCOPED_TRACE(testing::Message() << c.url << " gesture " << c.request.user_gesture << " body "
                                    << c.request.has_body);
    Recorder rec;
    EXPECT_EQ(handle_navigation(c.url, c.request, kHosts, rec.effects()), c.expect == Expect::allow);
    EXPECT_EQ(rec.opened, c.expect == Expect::opener ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    EXPECT_TRUE(rec.loaded.empty());

    // A new-window request follows the same rules for what leaves the
    // program; an admitted address loads in the main window.
    Recorder window;
    handle_new_window(c.url, c.request, kHosts, window.effects());
    EXPECT_EQ(window.opened, rec.opened);
    EXPECT_EQ(window.loaded, c.expect == Expect::allow ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

TEST(Navigation, SchemesSeenLeaveNothingBehind) {
  // A page can make up any number of schemes ('s1:x', 's2:x', ...): the
  // hooks must not keep one interned string per scheme for the life of the
  // process.
  const NavigationRequest requests[] = {{FrameKind::any, false, false},
                                        {FrameKind::any, true, false},
                                        {FrameKind::main, true, true}};
  for (int i = 0; i < 300; ++i) {
    const std::string scheme = "nuvra-fresh-" + std::to_string(i);
    ASSERT_EQ(g_quark_try_string(scheme.c_str()), 0u) << scheme;
    const std::string url = (i % 2 ? "NUVRA-FRESH-" + std::to_string(i) : scheme) + ":x";
    Recorder rec;
    const NavigationRequest& request = requests[i % 3];
    EXPECT_FALSE(handle_navigation(url, request, kHosts, rec.effects()));
    handle_new_window(url, request, kHosts, rec.effects());
    EXPECT_TRUE(rec.opened.empty());
    EXPECT_EQ(g_quark_try_string(scheme.c_str()), 0u) << scheme;
  }
}

}  // namespace
}  // namespace nuvra
