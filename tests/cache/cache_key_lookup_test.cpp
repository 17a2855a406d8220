// Cache keys, the lookup of a key's file and the cached_stream command.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "cache/cache_commands.h"
#include "cache/cache_folder.h"
#include "cache/cache_key.h"
#include "cache_test_folder.h"

namespace {

using namespace cache_test;
using nuvra::cache::cache_key;
using nuvra::cache::find_cached_file;
using nuvra::cache::sha256_hex;

// Pins sha256_hex to fixed lowercase hex digests of the empty string and "abc". The CacheKey table
// below compares cache_key with sha256_hex, so without these fixed values a wrong hash would agree
// with itself there and still pass.
TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each case names the string the key must be the digest of. That string is the track id with outer
// white space trimmed. When trimming leaves nothing, it is instead the URL up to its first "?",
// taken byte for byte.
TEST(CacheKey, Table) {
  struct Case {
    const char* what;
    std::string track_id;
    std::string url;
    std::string source;  // what the key must be the digest of
  };
  // The multi-byte white-space forms, held as named byte strings so the cases below can wrap ids
  // in them. zwsp is there to show that a character outside the white-space set is never trimmed.
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", nel = "\xC2\x85", zwsp = "\xE2\x80\x8B",
                    line_sep = "\xE2\x80\xA8", narrow_nbsp = "\xE2\x80\xAF";
  const Case cases[] = {
      {"plain id", "yt:abc", "https://h/a.mp3?x=1", "yt:abc"},
      {"ASCII white space around", " \t\r\n\v\fyt:abc \n", "u", "yt:abc"},
      {"NBSP and ideographic space", nbsp + "yt:abc" + ideographic, "u", "yt:abc"},
      {"NEL, line separator, narrow NBSP", nel + line_sep + "id" + narrow_nbsp, "u", "id"},
      {"zero-width space is no white space", zwsp + "id", "u", zwsp + "id"},
      {"inner white space stays", " a b ", "u", "a b"},
      {"id holding a URL is hashed whole", "https://h/a.mp3?sig=1", "https://h/b.mp3", "https://h/a.mp3?sig=1"},
      {"blank id: URL before the first ?", "", "https://h/a.mp3?x=1&y=2", "https://h/a.mp3"},
      {"white-space id: same rule", " " + nbsp + "\t", "https://h/a.mp3?other", "https://h/a.mp3"},
      {"URL without ? is taken whole", "", "https://h/a.mp3", "https://h/a.mp3"},
      {"URL is neither trimmed nor decoded", "", " https://h/a%20b ?q", " https://h/a%20b "},
      {"URL starting with ?", "", "?x", ""},
      {"both empty: digest of nothing", "", "", ""},
      {"ill-formed UTF-8 is not white space", "\xFF id \xFF", "u", "\xFF id \xFF"},
      {"lone NBSP lead byte is kept", "\xC2", "u", "\xC2"},
  };
  // Every key is checked three ways: it equals the digest of its source, it is 64 characters long,
  // and it holds only lowercase hex digits. The lookup tests rely on that last property when they
  // build upper-case names that must miss.
  for (const auto& c : cases) {
    const std::string key = cache_key(c.track_id, c.url);
    EXPECT_EQ(key, sha256_hex(c.source)) << c.what;
    EXPECT_EQ(key.size(), 64u) << c.what;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << c.what;
  }
  // Both inputs empty fall through to the URL rule with an empty URL, so the key is the same
  // digest Sha256Hex checks for the empty string.
  EXPECT_EQ(cache_key("", ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(cache_key("", "https://h/a?1"), cache_key("\t", "https://h/a?2"));
}

// Each test gets a fresh TempFolder. Members are initialised in declaration order, so folder
// exists before dir reads its path. The key comes from the id alone, because a non-blank id makes
// cache_key ignore the URL.
class LookupTest : public ::testing::Test {
 protected:
  TempFolder folder;
  const std::string key = cache_key("yt:track-1", "");
  const fs::path dir = folder.path();

  // Fails the test when find_cached_file reports an error. It returns the found path, or nullopt
  // on a miss, so each test compares only the outcome.
  std::optional<fs::path> lookup() {
    auto r = find_cached_file(dir, key);
    EXPECT_TRUE(r.ok()) << *r.error;
    return r.value;
  }
};

// Every entry planted here begins with, or is close to, the key but must not count as a hit. The
// entries are a ".part" name, a zero-byte file, an upper-cased key, a directory, two symlinks,
// another track's key and a name one character short. The lookup must return nullopt over all of
// them.
TEST_F(LookupTest, DecoysAreMisses) {
  std::string upper = key;
  // Upper-cases the hex letters of the key. The resulting name differs from a real hit only by
  // case, so a case-insensitive comparison would wrongly match it.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const TempFolder outside;
  write_file(outside / "real.mp3", "outside content");

  write_file(dir / (key + ".part"), "a download in progress");
  write_file(dir / (key + ".mp3"), "");                     // zero bytes
  write_file(dir / (upper + ".mp3"), "upper-case digits");  // not our key
  fs::create_directory(dir / (key + ".ogg"));               // a folder named like a key
  write_file(dir / (key + ".ogg") / "inside", "x");
  // Both links point at a non-empty regular file outside the folder, so a lookup that followed
  // links would find real content through them.
  fs::create_symlink(outside / "real.mp3", dir / (key + ".m4a"));  // a link
  fs::create_symlink(outside / "real.mp3", dir / key);
  write_file(dir / (cache_key("yt:other", "") + ".mp3"), "another track");
  // The first 63 characters of the 64-character key. This catches a prefix test that checks the
  // key against the name instead of the name against the key.
  write_file(dir / key.substr(0, 63), "a shorter name");
  // Gives the link target a known old time. The check below can then prove the lookup neither
  // followed the link nor refreshed the target's time.
  set_times(outside / "real.mp3", 1000000000);

  EXPECT_EQ(lookup(), std::nullopt);
  // The link's target was not touched.
  EXPECT_EQ(lstat_of(outside / "real.mp3").st_mtim.tv_sec, 1000000000);

  // A real file among the decoys is found.
  write_file(dir / (key + ".flac"), "fLaC");
  // One non-empty regular file among all the rejected entries is enough for a hit, wherever it
  // falls in the listing.
  EXPECT_EQ(lookup(), dir / (key + ".flac"));
}

// The hit rule is a prefix match on the key, whatever follows it. Even ".part.mp3" is a hit,
// because only a name that ends in ".part" after the key is skipped, as DecoysAreMisses shows.
TEST_F(LookupTest, AnyNameBeginningWithTheKeyIsAHit) {
  for (const std::string suffix : {"", ".mp3", ".webm", "-anything at all", ".part.mp3"}) {
    // A separate folder for each suffix, so a file left by an earlier suffix cannot be the one
    // found.
    TempFolder f;
    write_file(f / (key + suffix), "data");
    auto r = find_cached_file(f.path(), key);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, f / (key + suffix)) << suffix;
  }
}

// The file's times are set to a fixed past second with 5 ns. After a hit, the modification time
// must be at least the test's start, while the access time must still match to the nanosecond. The
// content must also be unchanged, so a hit touches only the modification time.
TEST_F(LookupTest, HitRefreshesModificationTimeOnly) {
  const fs::path file = dir / (key + ".mp3");
  write_file(file, "ID3");
  set_times(file, 1000000000, 5);
  const auto before = std::time(nullptr);
  EXPECT_EQ(lookup(), file);
  const struct stat st = lstat_of(file);
  EXPECT_GE(st.st_mtim.tv_sec, before);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 5);
  EXPECT_EQ(read_file(file), "ID3");
}

// The expected winner is taken from the directory's own listing order, not from sorting. The order
// depends on the filesystem, so the test reads it the same way the lookup does.
TEST_F(LookupTest, OfTwoCandidatesTheFirstListedWins) {
  write_file(dir / (key + ".mp3"), "a");
  write_file(dir / (key + ".ogg"), "b");
  std::string first_listed;
  for (const auto& e : fs::directory_iterator(dir)) {
    first_listed = e.path().filename().string();
    break;
  }
  EXPECT_EQ(lookup(), dir / first_listed);
}

// A missing folder gives the system's error text for ENOENT, not a miss. The lookup must not
// create the folder as a side effect.
TEST_F(LookupTest, MissingFolderIsAnErrorAndStaysMissing) {
  const fs::path gone = dir / "audio-cache";
  auto r = find_cached_file(gone, key);
  EXPECT_EQ(r.error, "No such file or directory");
  EXPECT_FALSE(fs::exists(gone));
}

// The id " yt:1 " is trimmed, so a miss here and the later hit use the same key as
// cache_key("yt:1", ""). A miss is ok with a null value, never an error.
TEST(CachedStreamCommand, AnswersPathNullOrError) {
  TempFolder folder;
  nuvra::cache::AudioCache cache(folder.path(), nullptr, {"music.nuvra.test", "nuvra.test"});

  auto miss = nuvra::cache::cached_stream(cache, " yt:1 ", "https://music.nuvra.test/s/1");
  ASSERT_TRUE(miss.ok);
  EXPECT_TRUE(miss.value.is_null());

  const std::string key = cache_key("yt:1", "");
  write_file(folder / (key + ".mp3"), "ID3");
  auto hit = nuvra::cache::cached_stream(cache, "yt:1", "https://music.nuvra.test/s/1");
  ASSERT_TRUE(hit.ok);
  EXPECT_EQ(hit.value, (folder / (key + ".mp3")).string());

  // Blank id: the URL before "?" names the file.
  const std::string url_key = cache_key("", "https://music.nuvra.test/s/2");
  write_file(folder / (url_key + ".ogg"), "OggS");
  // Two spaces are a blank id, so the URL decides the key. Its "?sig=abc" is dropped, which makes
  // the key match the one computed from the URL without a query.
  auto by_url = nuvra::cache::cached_stream(cache, "  ", "https://music.nuvra.test/s/2?sig=abc");
  EXPECT_EQ(by_url.value, (folder / (url_key + ".ogg")).string());

  // A cache over a folder that does not exist reports the lookup's error text instead of answering
  // null.
  nuvra::cache::AudioCache missing(folder / "none", nullptr, {});
  auto err = nuvra::cache::cached_stream(missing, "yt:1", "");
  EXPECT_FALSE(err.ok);
  EXPECT_EQ(err.error, "No such file or directory");
}

// The folder name holds a byte that is not valid UTF-8. The returned text replaces that byte with
// the same three-byte sequence lossy_utf8 produces, and keeps the rest of the path as it was.
TEST(CachedStreamCommand, PathIsTurnedIntoTextLossily) {
  TempFolder folder;
  const fs::path odd = folder / "caf\xE9-cache";  // Latin-1 byte, not UTF-8
  fs::create_directory(odd);
  const std::string key = cache_key("id", "");
  write_file(odd / (key + ".mp3"), "x");
  nuvra::cache::AudioCache cache(odd, nullptr, {});
  auto hit = nuvra::cache::cached_stream(cache, "id", "");
  ASSERT_TRUE(hit.ok);
  EXPECT_EQ(hit.value, folder.path().string() + "/caf\xEF\xBF\xBD-cache/" + key + ".mp3");
}

// Well-formed input comes back unchanged. A truncated sequence becomes one replacement, while each
// byte of a surrogate encoding becomes one, as the cases below show.
TEST(LossyUtf8, ReplacesIllFormedSequences) {
  using nuvra::cache::lossy_utf8;
  EXPECT_EQ(lossy_utf8("plain"), "plain");
  EXPECT_EQ(lossy_utf8("\xD0\x96"), "\xD0\x96");
  // The literal is split because a hex escape takes every hex digit after it: "\xFFb" would be one
  // escape, not "\xFF" followed by "b". Only the bad byte is replaced, and its neighbours stay.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");                              // truncated sequence: one replacement
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // A well-formed four-byte sequence passes through untouched, so lookups of such names are not
  // altered.
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x8E\xB5"), "\xF0\x9F\x8E\xB5");
}

}  // namespace
