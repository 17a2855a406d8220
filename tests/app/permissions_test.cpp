#include "app/permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvra {
namespace {

const CommandOrigins kOrigins{"nuvramusic://localhost", "music.nuvraclub.com"};

TEST(CommandPermission, Table) {
  struct Case {
    const char* command;
    const char* window;
    const char* origin;
    bool admitted;
  };
  const Case cases[] = {
      // The embedded pages and the service host's https pages, in "main".
      {"cached_stream", "main", "nuvramusic://localhost", true},
      {"cached_stream", "main", "https://music.nuvraclub.com", true},
      {"cached_stream", "main", "https://music.nuvraclub.com:8443", true},
      {"launch_downloaded_update", "main", "nuvramusic://localhost", true},
      {"opener.open_url", "main", "https://music.nuvraclub.com", true},
      // Foreign senders.
      {"cached_stream", "main", "http://music.nuvraclub.com", false},
      {"cached_stream", "main", "https://www.music.nuvraclub.com", false},
      {"cached_stream", "main", "https://nuvraclub.com", false},
      {"cached_stream", "main", "https://steamcommunity.com", false},
      {"cached_stream", "main", "https://music.nuvraclub.com.evil.example", false},
      {"cached_stream", "main", "https://music.nuvraclub.com:", false},
      {"cached_stream", "main", "https://music.nuvraclub.com:443/", false},
      {"cached_stream", "main", "https://user@music.nuvraclub.com", false},
      {"cached_stream", "main", "null", false},  // sandboxed or data: frame
      {"cached_stream", "main", "", false},
      {"cached_stream", "main", "nuvramusic://other", false},
      {"cached_stream", "main", "file://", false},
      {"cached_stream", "other", "nuvramusic://localhost", false},
      {"cached_stream", "Main", "nuvramusic://localhost", false},
      {"cached_stream", "", "nuvramusic://localhost", false},
      // Names nobody defines, or that differ only in case or by a blank.
      {"Cached_stream", "main", "nuvramusic://localhost", false},
      {"cached_stream ", "main", "nuvramusic://localhost", false},
      {"opener.open_path", "main", "nuvramusic://localhost", false},
      {"window.close", "main", "nuvramusic://localhost", false},
      {"app.exit", "main", "nuvramusic://localhost", false},
  };
  for (const auto& c : cases) {
    const auto refusal = check_command_permission(c.command, c.window, c.origin, kOrigins);
    if (c.admitted) {
      EXPECT_FALSE(refusal.has_value()) << c.command << " " << c.window << " " << c.origin;
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.command << " " << c.window << " " << c.origin;
      EXPECT_EQ(*refusal, "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

TEST(CommandPermission, EveryApplicationCommandIsGrantedToTheMainWindow) {
  ASSERT_EQ(application_commands().size(), 14u);
  for (auto name : application_commands()) {
    EXPECT_FALSE(check_command_permission(name, "main", "nuvramusic://localhost", kOrigins)) << name;
    EXPECT_TRUE(check_command_permission(name, "main", "https://nuvraclub.com", kOrigins)) << name;
  }
}

TEST(CommandPermission, CompiledInOriginsNameTheAppSchemeAndTheServiceHost) {
  const auto origins = build_command_origins();
  EXPECT_EQ(origins.app_origin, "nuvramusic://localhost");
  EXPECT_FALSE(origins.service_host.empty());
  EXPECT_TRUE(is_admitted_origin("https://" + origins.service_host, origins));
}

}  // namespace
}  // namespace nuvra
