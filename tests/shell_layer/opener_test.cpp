#include <gtest/gtest.h>

#include "shell/opener.h"

namespace {

TEST(Opener, PassesOnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://example.com/x", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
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
  };
  for (const auto& c : cases) EXPECT_EQ(shell::opener_accepts(c.url), c.accepted) << c.url;
}

TEST(Opener, RefusesBeforeAskingTheSystem) {
  auto err = shell::open_url("file:///etc/passwd");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "Not allowed to open url file:///etc/passwd");
  // An accepted scheme that is not a URI at all goes nowhere either.
  EXPECT_TRUE(shell::open_url("https://exa mple.com/").has_value());
}

}  // namespace
