/*
 * Tests the update manifest reader, the validator and the Unicode whitespace trimmer with tables
 * of cases. Each read case pairs a raw body with the manifest it should yield, or with nothing
 * when the body must be rejected. Each validate case pairs a manifest with the first error code
 * the validator should return, or with nothing when it passes. The validator also rewrites the
 * manifest in place, so the normalising test checks the same object it passed in.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "updates/manifest.h"

namespace nuvra::updates {
namespace {

const InstallerHosts kHosts{"music.nuvra.test", "kelmora.test"};
// Sixty-four lowercase hex digits, the only digest form the validator accepts after normalising.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The same digits in upper case; the normalising test expects validation to turn this into
// kDigest.
const std::string kUpperDigest = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

struct ReadCase {
  const char* name;
  std::string body;
  std::optional<UpdateManifest> expected;  // nothing: the document is rejected
};

// Fields the caller leaves out get the values a reader gives a missing key: empty strings and
// false. The arguments go into the brace initialiser in the order version, URL, notes, digest,
// mandatory.
UpdateManifest manifest(std::string version, std::string url = "", std::string notes = "", std::string sha = "",
                        bool mandatory = false) {
  return {std::move(version), std::move(url), std::move(notes), std::move(sha), mandatory};
}

TEST(ReadUpdateManifest, AcceptsTheTwoFormsAndRejectsEverythingElse) {
  // The object form maps several alias keys onto one field, and the cases show that two keys
  // naming the same field reject the document even when the values agree. Unknown keys may hold
  // any value, may repeat, and may contain huge numbers. A known key with the wrong type, or null,
  // rejects the document. The array form is positional and takes 1 to 5 scalar items. Any bytes
  // after the value, including a byte order mark before it or a NUL after it, also reject the
  // document.
  const ReadCase cases[] = {
      {"object with main keys",
       R"({"version":"1.2.0","setupUrl":"https://a/x.exe","notes":"n","sha256":"ab","mandatory":true})",
       manifest("1.2.0", "https://a/x.exe", "n", "ab", true)},
      {"aliases installerUrl releaseNotes setupSha256",
       R"({"version":"1","installerUrl":"u","releaseNotes":"r","setupSha256":"s"})", manifest("1", "u", "r", "s")},
      {"alias setup_url", R"({"version":"1","setup_url":"u"})", manifest("1", "u")},
      {"alias url", R"({"version":"1","url":"u"})", manifest("1", "u")},
      {"defaults for missing fields", R"({"version":"1"})", manifest("1")},
      {"unknown keys skipped with any value, also repeated",
       R"({"x":{"version":"9","y":[1,{"url":2}]},"version":"1","x":null,"x":3.5,"Version":true})", manifest("1")},
      {"duplicate via two alias names", R"({"version":"1","url":"a","setupUrl":"b"})", std::nullopt},
      {"duplicate via the same alias", R"({"version":"1","notes":"a","releaseNotes":"b"})", std::nullopt},
      {"version twice", R"({"version":"1","version":"1"})", std::nullopt},
      {"missing version", R"({"setupUrl":"u"})", std::nullopt},
      {"null notes", R"({"version":"1","notes":null})", std::nullopt},
      {"number version", R"({"version":1})", std::nullopt},
      {"object in a field", R"({"version":"1","url":{}})", std::nullopt},
      {"mandatory as a string", R"({"version":"1","mandatory":"true"})", std::nullopt},
      {"array of 2", R"(["1.1","https://a/x"])", manifest("1.1", "https://a/x")},
      {"array of 5", R"(["1","u","n","s",true])", manifest("1", "u", "n", "s", true)},
      {"array of 6", R"(["1","u","n","s",true,"x"])", std::nullopt},
      {"empty array", R"([])", std::nullopt},
      {"array with a null", R"(["1",null])", std::nullopt},
      {"array with a nested array", R"(["1",["u"]])", std::nullopt},
      {"top-level string", R"("1.0.6")", std::nullopt},
      {"top-level null", "null", std::nullopt},
      {"top-level number", "1", std::nullopt},
      {"empty body", "", std::nullopt},
      {"malformed", R"({"version":"1",})", std::nullopt},
      {"trailing content", R"({"version":"1"} x)", std::nullopt},
      {"second value after the first", R"({"version":"1"}{})", std::nullopt},
      {"byte order mark before the value", "\xEF\xBB\xBF{\"version\":\"1\"}", std::nullopt},
      {"NUL and text after the value", std::string(R"({"version":"1"})") + '\0' + R"({"x":1})", std::nullopt},
      {"NUL alone after the value", std::string(R"({"version":"1"})") + '\0', std::nullopt},
      {"NUL inside a string", std::string(R"({"version":"1)") + '\0' + R"("})", std::nullopt},
      {"numbers beyond the double range under unknown keys",
       R"({"big":1e309,"huge":-1E400,"long":)" + std::string(400, '9') + R"(,"x":[1e400,{"y":2e999}],"version":"1"})",
       manifest("1")},
      {"a number beyond the double range in a field's place", R"({"version":1e400})", std::nullopt},
      {"a number beyond the double range in the array form", R"(["1","u","n","s",1e400])", std::nullopt},
      {"text that looks like a big number stays text", R"({"version":"1e400","notes":"-1E999 \" 1e309"})",
       manifest("1e400", "", "-1E999 \" 1e309")},
      {"a malformed big number is still malformed", R"({"x":01e400,"version":"1"})", std::nullopt},
      {"white space around", " \n{\"version\":\"1\"}\n\t ", manifest("1")},
      {"non-ASCII notes kept as UTF-8", R"({"version":"1","notes":"Новое\n"})", manifest("1", "", "Новое\n")},
  };
  // The case name is streamed into the failure message so a failing row can be identified in the
  // output.
  for (const auto& c : cases) {
    EXPECT_EQ(read_update_manifest(c.body), c.expected) << c.name;
  }
}

struct ValidateCase {
  const char* name;
  UpdateManifest input;
  std::optional<std::string> error;
};

// The expected codes fix the order of checks: version, then URL presence, then URL syntax, then
// scheme and host, then digest. For example, an empty URL with the digest "zz" reports the
// manifest as invalid, not the digest.
TEST(ValidateUpdateManifest, ChecksInOrderAndAnswersTheFirstFailure) {
  // Host matching is exact and ignores case, so a sub-domain, a trailing dot, a look-alike suffix
  // and an IP address are all refused. A port, user info, query, fragment and a space in the path
  // are all accepted.
  const ValidateCase cases[] = {
      {"service host", manifest("1.2.0", "https://music.nuvra.test/x.exe", "", kDigest), std::nullopt},
      {"maker's bare host", manifest("1", "https://kelmora.test/x.exe", "", kDigest), std::nullopt},
      {"maker's www host", manifest("1", "https://www.kelmora.test/x.exe", "", kDigest), std::nullopt},
      {"capital scheme and host", manifest("1", "HTTPS://MUSIC.NUVRA.TEST/x.exe", "", kDigest), std::nullopt},
      {"explicit port and user info", manifest("1", "https://u@music.nuvra.test:8443/x?y#z", "", kDigest),
       std::nullopt},
      {"empty version", manifest("", "https://music.nuvra.test/x", "", kDigest), "update_manifest_invalid"},
      {"blank version", manifest(" \t\u3000", "https://music.nuvra.test/x", "", kDigest), "update_manifest_invalid"},
      {"empty url wins over a bad digest", manifest("1", "", "", "zz"), "update_manifest_invalid"},
      {"space in the file name", manifest("1", "https://music.nuvra.test/NUVRA Setup.exe", "", kDigest), std::nullopt},
      {"mailto url", manifest("1", "mailto:release@kelmora.test", "", kDigest), "update_url_not_allowed"},
      {"data url", manifest("1", "data:application/octet-stream;base64,TVo=", "", kDigest), "update_url_not_allowed"},
      {"space in the host", manifest("1", "https://music .nuvra.test/x.exe", "", kDigest), "update_url_invalid"},
      {"relative url", manifest("1", "setup.exe", "", kDigest), "update_url_invalid"},
      {"relative url before the digest", manifest("1", "/setup.exe", "", ""), "update_url_invalid"},
      {"http url", manifest("1", "http://music.nuvra.test/x.exe", "", kDigest), "update_url_not_allowed"},
      {"another host", manifest("1", "https://other.test/x.exe", "", kDigest), "update_url_not_allowed"},
      {"a sub-domain", manifest("1", "https://sub.music.nuvra.test/x", "", kDigest), "update_url_not_allowed"},
      {"www of the service host", manifest("1", "https://www.music.nuvra.test/x", "", kDigest),
       "update_url_not_allowed"},
      {"trailing dot", manifest("1", "https://kelmora.test./x", "", kDigest), "update_url_not_allowed"},
      {"look-alike suffix", manifest("1", "https://kelmora.test.evil.test/x", "", kDigest), "update_url_not_allowed"},
      {"IP address", manifest("1", "https://127.0.0.1/x", "", kDigest), "update_url_not_allowed"},
      {"ftp", manifest("1", "ftp://music.nuvra.test/x", "", kDigest), "update_url_not_allowed"},
      {"url before digest", manifest("1", "http://music.nuvra.test/x", "", ""), "update_url_not_allowed"},
      {"missing digest", manifest("1", "https://music.nuvra.test/x"), "update_manifest_missing_sha256"},
      {"63 digits", manifest("1", "https://music.nuvra.test/x", "", kDigest.substr(1)),
       "update_manifest_missing_sha256"},
      {"65 digits", manifest("1", "https://music.nuvra.test/x", "", kDigest + "0"), "update_manifest_missing_sha256"},
      {"a letter g", manifest("1", "https://music.nuvra.test/x", "", "g" + kDigest.substr(1)),
       "update_manifest_missing_sha256"},
  };
  // Each case is copied because the validator normalises its argument in place, which needs a
  // mutable manifest.
  for (auto c : cases) {
    EXPECT_EQ(validate_update_manifest(c.input, kHosts), c.error) << c.name;
  }
}

// Version, URL and digest are trimmed of Unicode whitespace such as a no-break space and an em
// space, and the digest is lowercased. Notes and the mandatory flag pass through unchanged.
TEST(ValidateUpdateManifest, NormalisesVersionUrlAndDigest) {
  UpdateManifest m = manifest("\u00a0 1.1 \n", "  https://music.nuvra.test/x.exe\t", "  notes stay  ",
                              "  " + kUpperDigest + "\u2003", true);
  // ASSERT stops the test here, so the field checks below never run on a manifest that failed
  // validation.
  ASSERT_EQ(validate_update_manifest(m, kHosts), std::nullopt);
  EXPECT_EQ(m.version, "1.1");
  EXPECT_EQ(m.setup_url, "https://music.nuvra.test/x.exe");
  EXPECT_EQ(m.notes, "  notes stay  ");
  EXPECT_EQ(m.sha256, kDigest);
  EXPECT_TRUE(m.mandatory);
}

// A two-item array leaves the digest empty, so it reads successfully but then fails validation at
// the digest check.
TEST(ValidateUpdateManifest, ArrayOfTwoReadsThenFailsOnTheDigest) {
  auto m = read_update_manifest(R"(["1.2.0","https://music.nuvra.test/x.exe"])");
  ASSERT_TRUE(m);
  EXPECT_EQ(validate_update_manifest(*m, kHosts), "update_manifest_missing_sha256");
}

// Line and paragraph separators and U+0085 count as whitespace at the ends. A zero width space, an
// accented letter and inner spaces are kept, and input made only of spaces becomes empty.
TEST(TrimUnicodeWhitespace, KeepsInnerSpaceAndNonSpaceMultibyte) {
  EXPECT_EQ(trim_unicode_whitespace("\u2028 a b \u0085"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\u00e9 "), "\u00e9");
  EXPECT_EQ(trim_unicode_whitespace(" \u200b "), "\u200b");  // zero width space is no white space
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
}

}  // namespace
}  // namespace nuvra::updates
