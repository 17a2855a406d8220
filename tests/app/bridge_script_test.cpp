/*
 * Tests the bridge script builder. The template holds each placeholder once, and filling replaces
 * them in a single pass. js_string_literal escapes for JavaScript and repairs bad UTF-8.
 * bridge_user_scripts splits the token between two user scripts by origin pattern.
 */
#include "app/bridge_script.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace nuvra {
namespace {

// Counts non-overlapping occurrences by resuming the search just past each match.
std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

TEST(BridgeTemplate, HoldsEachPlaceholderOnce) {
  const auto script = bridge_template();
  EXPECT_EQ(count(script, "__NUVRA_MUSIC_TOKEN__"), 1u);
  EXPECT_EQ(count(script, "__NUVRA_MUSIC_VERSION__"), 1u);
  EXPECT_EQ(count(script, "__NUVRA_MUSIC_API_ROOT__"), 1u);
}

TEST(FillBridgeTemplate, OnePassLeavesTextPutInByAReplacementAlone) {
  const std::string tmpl =
      "t=__NUVRA_MUSIC_TOKEN__;v=__NUVRA_MUSIC_VERSION__;r=__NUVRA_MUSIC_API_ROOT__;"
      "x=__NUVRA_MUSIC_OTHER__";
  // The token itself holds placeholder names; a second pass would replace them, so finding them
  // intact in the output proves a single pass.
  const std::string token = "a__NUVRA_MUSIC_VERSION__b__NUVRA_MUSIC_TOKEN__";
  // Each value comes out as a quoted JSON string, while the unknown placeholder stays as it was.
  EXPECT_EQ(fill_bridge_template(tmpl, token, "1.0.5", "https://h/"),
            "t=\"a__NUVRA_MUSIC_VERSION__b__NUVRA_MUSIC_TOKEN__\";v=\"1.0.5\";r=\"https://h/\";"
            "x=__NUVRA_MUSIC_OTHER__");
}

TEST(JsStringLiteral, EscapesAndNeverThrows) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\x01", "\"line\\nbreak\\u0001\""},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},  // U+FFFD for each bad sequence
  };
  for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.in), c.out) << c.in;
  // What comes out is a JSON string that decodes back to the input.
  EXPECT_EQ(nlohmann::json::parse(js_string_literal("q\"\\\xE2\x80\xA8")).get<std::string>(), "q\"\\\xE2\x80\xA8");
}

TEST(BridgeUserScripts, TokenOnlyForTheAppSchemeAndTheServiceHost) {
  const CommandOrigins origins{"nuvramusic://localhost", "music.nuvraclub.com"};
  const auto scripts = bridge_user_scripts("secret.token.value", origins, "https://music.nuvraclub.com/");
  ASSERT_EQ(scripts.size(), 2u);
  const std::vector<std::string> patterns = {"nuvramusic://localhost/*", "https://music.nuvraclub.com/*"};

  // The first script carries the token and runs only on the app scheme and service host patterns.
  const auto& with = scripts[0];
  EXPECT_EQ(with.allow_list, patterns);
  EXPECT_TRUE(with.block_list.empty());
  EXPECT_NE(with.source.find("\"secret.token.value\""), std::string::npos);

  // The second runs everywhere else and holds an empty token instead.
  const auto& without = scripts[1];
  EXPECT_TRUE(without.allow_list.empty());
  EXPECT_EQ(without.block_list, patterns);
  EXPECT_EQ(without.source.find("secret.token.value"), std::string::npos);
  EXPECT_NE(without.source.find("var SAVED_TOKEN = \"\";"), std::string::npos);

  for (const auto& script : scripts) {
    EXPECT_TRUE(script.top_frame_only);
    EXPECT_TRUE(script.at_document_start);
    EXPECT_NE(script.source.find("var VERSION = \"1.0.5\";"), std::string::npos);
    EXPECT_NE(script.source.find("var API_ROOT = \"https://music.nuvraclub.com/\";"), std::string::npos);
  }
}

}  // namespace
}  // namespace nuvra
