/*
 * Tests the session store: where old session.json files are looked for and in what order, which
 * strings pass as a token, and how load_session_token trims session.txt or, when it holds no
 * token, adopts the first passing legacy token by writing it into session.txt. It also tests how
 * set_session_token writes the file and then the in-memory token. Most tests use SessionStoreTest,
 * whose APPDATA and LOCALAPPDATA point into a fresh temporary folder, so legacy files are planted
 * under roaming or local. Looping tests wipe that folder each round, and loads that could block
 * run through load_in_time.
 */
#include "app/session_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "test_support.h"

namespace nuvra {
namespace {

using testing_support::make_state;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempFolder;
using testing_support::write_file;

// A token of the JWT outline: `pieces` runs of letters joined by full stops,
// `bytes` long in all.
std::string outline_token(std::size_t bytes, int pieces = 3) {
  // Example: bytes 40, pieces 3 puts stops at 40*1/3 = 13 and 40*2/3 = 26, so the token stays 40
  // bytes long with three runs of letters.
  std::string token(bytes, 'a');
  for (int i = 1; i < pieces; ++i) token[bytes * i / pieces] = '.';
  return token;
}

// The token is pasted in unescaped, so callers pass only strings that need no JSON escaping, or
// escape them themselves.
std::string legacy_json(const std::string& token) { return "{\"user\":\"x\",\"token\":\"" + token + "\"}"; }

// Members are built in order, so the paths exist before the ScopedEnv members take their c_str().
// They are destroyed in reverse, so both variables are restored before the temporary folder goes.
class SessionStoreTest : public ::testing::Test {
 protected:
  TempFolder dir;
  std::filesystem::path roaming = dir.path() / "roaming";
  std::filesystem::path local = dir.path() / "local";
  std::filesystem::path session = dir.path() / "data" / "session.txt";
  ScopedEnv appdata{"APPDATA", roaming.c_str()};
  ScopedEnv localappdata{"LOCALAPPDATA", local.c_str()};

  // Creates only the folder of session.txt; the roaming and local folders exist only where a test
  // writes into them.
  void SetUp() override { std::filesystem::create_directories(session.parent_path()); }
};

// The three folder names come in the same order under each variable, and all of APPDATA's come
// first.
TEST(LegacyCandidates, AppDataFoldersComeBeforeLocalAppData) {
  ScopedEnv appdata("APPDATA", "/r");
  ScopedEnv local("LOCALAPPDATA", "/l");
  const std::vector<std::filesystem::path> want = {
      "/r/com.kelmora.nuvraclub/session.json", "/r/NUVRA CLUB/session.json", "/r/nuvra-club-desktop/session.json",
      "/l/com.kelmora.nuvraclub/session.json", "/l/NUVRA CLUB/session.json", "/l/nuvra-club-desktop/session.json",
  };
  EXPECT_EQ(legacy_session_candidates(), want);
}

// Unsetting a variable drops its three candidates and nothing else; with both unset the list is
// empty.
TEST(LegacyCandidates, UnsetVariableAddsNothing) {
  ScopedEnv appdata("APPDATA", nullptr);
  ScopedEnv local("LOCALAPPDATA", "/l");
  const auto candidates = legacy_session_candidates();
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates.front(), std::filesystem::path("/l/com.kelmora.nuvraclub/session.json"));

  // Declared after local, so it is destroyed first, and local then restores the value it saved.
  ScopedEnv no_local("LOCALAPPDATA", nullptr);
  EXPECT_TRUE(legacy_session_candidates().empty());
}

// Together these cases pin the length range as 40 to 8192 bytes inclusive and require exactly two
// stops. The run between two stops may be empty. Only letters, digits, '-', '_' and '=' pass.
TEST(LooksLikeSessionToken, Outline) {
  struct Case {
    const char* what;
    std::string token;
    bool passes;
  };
  const Case cases[] = {
      {"39 bytes", outline_token(39), false},
      {"40 bytes", outline_token(40), true},
      {"8192 bytes", outline_token(8192), true},
      {"8193 bytes", outline_token(8193), false},
      {"two pieces", outline_token(60, 2), false},
      {"four pieces", outline_token(60, 4), false},
      {"two adjacent stops", std::string(30, 'a') + ".." + std::string(30, 'b'), true},
      {"base64url alphabet and padding", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0=.-_AZaz09==", true},
      {"plus sign", outline_token(60).replace(5, 1, "+"), false},
      {"slash", outline_token(60).replace(5, 1, "/"), false},
      {"non-ASCII letter", outline_token(60).replace(5, 1, "\xC3\xA9"), false},
      {"inner blank", outline_token(60).replace(5, 1, " "), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_session_token(c.token), c.passes) << c.what;
  }
}

// Only the ends are trimmed, and each case lists which code points count as white space there.
TEST(TrimSessionWhitespace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {" \t\r\ntok\n", "tok"},
      {"\xC2\xA0tok\xC2\xA0", "tok"},              // NO-BREAK SPACE
      {"\xE3\x80\x80tok\xE3\x80\x80", "tok"},      // IDEOGRAPHIC SPACE
      {"\xE2\x80\xA8\xC2\x85tok\x0B\x0C", "tok"},  // LINE SEPARATOR, NEL, VT, FF
      {"\xE2\x80\x8Btok", "\xE2\x80\x8Btok"},      // ZERO WIDTH SPACE is not white space
      {"a \xC2\xA0 b", "a \xC2\xA0 b"},            // inner white space stays
      {"\xE3\x80\x80 \xC2\xA0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_session_whitespace(c.in), c.out) << c.in;
}

TEST_F(SessionStoreTest, LoadTrimsUnicodeWhiteSpace) {
  // Both ends mix UTF-8 white space with ASCII blanks, and the stop inside the token stays.
  write_file(session, "\xC2\xA0\xE3\x80\x80 abc.def \n\xE3\x80\x80");
  EXPECT_EQ(load_session_token(session), "abc.def");
}

// A file that trims to nothing counts as having no token, so the legacy token is adopted and
// written over it.
TEST_F(SessionStoreTest, WhiteSpaceOnlyFileRunsTheMigration) {
  const std::string legacy = outline_token(64);
  write_file(roaming / "NUVRA CLUB" / "session.json", legacy_json(legacy));
  write_file(session, " \xC2\xA0\n");
  EXPECT_EQ(load_session_token(session), legacy);
  EXPECT_EQ(read_file(session), legacy);
}

// No legacy file exists here, so the empty result comes from refusing the invalid UTF-8 itself.
TEST_F(SessionStoreTest, InvalidUtf8FileCountsAsEmpty) {
  write_file(session, "abc\xFF");
  EXPECT_EQ(load_session_token(session), "");
}

// The roaming folder's third candidate wins over the local folder's first, because the whole
// roaming list is tried first. The two earlier roaming files show that a non-string token and a
// token that fails the outline are both passed over.
TEST_F(SessionStoreTest, FirstPassingCandidateInTableOrderIsAdopted) {
  const std::string in_local = outline_token(50);
  const std::string in_roaming = outline_token(70);
  write_file(local / "com.kelmora.nuvraclub" / "session.json", legacy_json(in_local));
  write_file(roaming / "nuvra-club-desktop" / "session.json", legacy_json(in_roaming));
  // Earlier roaming candidates that fail, each in its own way.
  write_file(roaming / "com.kelmora.nuvraclub" / "session.json", "{\"token\": 12345}");
  write_file(roaming / "NUVRA CLUB" / "session.json", legacy_json(outline_token(39)));

  EXPECT_EQ(load_session_token(session), in_roaming);
  EXPECT_EQ(read_file(session), in_roaming);
}

TEST_F(SessionStoreTest, LegacyTokenIsTrimmedBeforeItsOutlineIsTested) {
  const std::string token = outline_token(45);
  // The JSON escapes decode to a no-break space before the token and a newline after it. The
  // outline check would refuse both, so the trimming must come first.
  write_file(local / "NUVRA CLUB" / "session.json", "{\"token\":\"\\u00a0" + token + "\\n\"}");
  EXPECT_EQ(migrate_legacy_session(session), token);
}

// The first candidate's file is rewritten each round, and no other candidate exists, so each
// document must be refused by itself.
TEST_F(SessionStoreTest, RejectedLegacyDocuments) {
  const std::string token = outline_token(45);
  const std::string documents[] = {
      "[" + legacy_json(token) + "]",     // top level is an array
      "{\"token\": 5}",                   // not a string
      "{\"session\":\"" + token + "\"}",  // no member
      legacy_json(token) + " trailing",   // not one JSON value
      legacy_json(token.substr(0, 10) + "+" + token.substr(11)),
      "{\"token\":\"" + token + "\xFF\"}",  // not UTF-8
  };
  // Counts the documents so that a failure names the one that was wrongly accepted.
  int i = 0;
  for (const auto& doc : documents) {
    write_file(roaming / "com.kelmora.nuvraclub" / "session.json", doc);
    EXPECT_EQ(migrate_legacy_session(session), "") << "document " << i++;
    EXPECT_FALSE(std::filesystem::exists(session));
  }
}

// Both legacy tokens pass, but the data folder is missing, so the token cannot be stored. The load
// then answers with no token rather than one that would be lost.
TEST_F(SessionStoreTest, NoTokenIsAdoptedWhenSessionFileCannotBeWritten) {
  write_file(roaming / "com.kelmora.nuvraclub" / "session.json", legacy_json(outline_token(45)));
  write_file(local / "NUVRA CLUB" / "session.json", legacy_json(outline_token(55)));
  const auto unwritable = dir.path() / "missing-folder" / "session.txt";
  EXPECT_EQ(load_session_token(unwritable), "");
  EXPECT_FALSE(std::filesystem::exists(unwritable));
}

// The token has blanks at both ends, a line separator, a quote and a backslash. It checks that
// set_session_token writes the bytes without trimming or escaping.
TEST_F(SessionStoreTest, SetThenFreshLoadReturnsTheToken) {
  auto state = make_state(session.parent_path());
  const std::string token = "  token with blanks \xE2\x80\xA8\"\\ ";
  const auto result = set_session_token(*state, token);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.value.is_null());
  EXPECT_EQ(read_file(session), token);  // written exactly as handed over
  EXPECT_EQ(get_session_token(*state).value, token);
  EXPECT_FALSE(std::filesystem::exists(session.string() + ".part"));

  struct stat st {};
  ASSERT_EQ(::stat(session.c_str(), &st), 0);
  // The stored file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next run's load sees it, trimmed.
  EXPECT_EQ(load_session_token(session), "token with blanks \xE2\x80\xA8\"\\");
}

// Signing out writes an empty file rather than removing it, and set_session_token answers ok.
TEST_F(SessionStoreTest, SignOutStoresAnEmptyFileAndTheNextStartMigratesAgain) {
  auto state = make_state(session.parent_path(), "old");
  ASSERT_TRUE(set_session_token(*state, "").ok);
  EXPECT_EQ(read_file(session), "");
  EXPECT_EQ(get_session_token(*state).value, "");

  const std::string legacy = outline_token(48);
  write_file(local / "nuvra-club-desktop" / "session.json", legacy_json(legacy));
  // The empty file trims to nothing, so the next load adopts a legacy token again.
  EXPECT_EQ(load_session_token(session), legacy);
}

// A link at the ".part" name must not lead the write into the file it points to. The write still
// lands in session.txt.
TEST_F(SessionStoreTest, LeftoverPartLinkIsNotWrittenThrough) {
  const auto victim = dir.path() / "victim.txt";
  write_file(victim, "keep");
  std::filesystem::create_symlink(victim, session.string() + ".part");
  auto state = make_state(session.parent_path());
  ASSERT_TRUE(set_session_token(*state, "new-token").ok);
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(read_file(session), "new-token");
}

// The AppState is built by hand so that session.txt sits in a folder that does not exist.
TEST_F(SessionStoreTest, WriteFailureLeavesMemoryAndReportsTheError) {
  auto state = std::make_unique<AppState>("old", dir.path() / "missing" / "session.txt", dir.path() / "audio-cache",
                                          nullptr, cache::StreamHosts{}, updates::UpdaterSettings{});
  const auto result = set_session_token(*state, "new");
  ASSERT_FALSE(result.ok);
  // The error carries the system's message for the failed write, and the in-memory token keeps its
  // old value.
  EXPECT_NE(result.error.find("No such file or directory"), std::string::npos) << result.error;
  EXPECT_EQ(get_session_token(*state).value, "old");
}

// Places where a read fails with an error rather than "no such file": a
// folder (EISDIR) and a link to a file whose reads fail with EIO.
enum class Unreadable { folder, io_error };

// Creates the parent folders first, since the legacy paths' folders do not exist yet.
void make_unreadable(const std::filesystem::path& path, Unreadable kind) {
  std::filesystem::create_directories(path.parent_path());
  if (kind == Unreadable::folder) {
    std::filesystem::create_directory(path);
  } else {
    // Reading this process's memory from offset 0 fails with EIO.
    std::filesystem::create_symlink("/proc/self/mem", path);
  }
}

// A folder named session.txt cannot be replaced, so the legacy token is not adopted and the load
// answers empty. The link to /proc/self/mem can be replaced by the migration's write.
TEST_F(SessionStoreTest, UnreadableSessionFileIsNoToken) {
  struct Case {
    const char* what;
    Unreadable kind;
    bool legacy_adopted;  // only where the file's place can be written again
  };
  const Case cases[] = {
      {"session.txt is a folder", Unreadable::folder, false},
      {"session.txt reads with EIO", Unreadable::io_error, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from an empty folder, so the previous round's file or link does not
    // remain.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(session.parent_path());
    make_unreadable(session, c.kind);
    const std::string legacy = outline_token(52);
    write_file(local / "NUVRA CLUB" / "session.json", legacy_json(legacy));
    // The starting value shows whether the assignment happened at all when the load throws.
    std::string token = "unset";
    ASSERT_NO_THROW(token = load_session_token(session));
    if (c.legacy_adopted) {
      EXPECT_EQ(token, legacy);
      EXPECT_EQ(read_file(session), legacy);
    } else {
      EXPECT_EQ(token, "");
    }
  }
}

// An unreadable first roaming candidate is passed over without throwing, and the third one is
// adopted.
TEST_F(SessionStoreTest, UnreadableLegacyCandidateIsSkippedForTheNextOne) {
  for (const Unreadable kind : {Unreadable::folder, Unreadable::io_error}) {
    SCOPED_TRACE(kind == Unreadable::folder ? "folder" : "EIO");
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(session.parent_path());
    make_unreadable(roaming / "com.kelmora.nuvraclub" / "session.json", kind);
    const std::string legacy = outline_token(61);
    write_file(roaming / "nuvra-club-desktop" / "session.json", legacy_json(legacy));
    std::string token;
    ASSERT_NO_THROW(token = load_session_token(session));
    EXPECT_EQ(token, legacy);
    EXPECT_EQ(read_file(session), legacy);
  }
}

// Places that are not a regular file, or not one a token could fill.
enum class OddFile { fifo, link_to_dev_zero, too_long };

// The ASSERT in the FIFO case returns only from this helper, so a failed mkfifo shows up as a test
// failure and the caller goes on.
void make_odd_file(const std::filesystem::path& path, OddFile kind) {
  std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case OddFile::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case OddFile::link_to_dev_zero: std::filesystem::create_symlink("/dev/zero", path); break;
    case OddFile::too_long: {
      // A document that would pass, padded with white space to one byte
      // past 64 KiB.
      const std::string doc = legacy_json(outline_token(45));
      // The padding makes the file 64 * 1024 + 1 = 65537 bytes, one past the largest size that is
      // read.
      write_file(path, doc + std::string(64 * 1024 + 1 - doc.size(), ' '));
      break;
    }
  }
}

// Labels for SCOPED_TRACE, so a failure names the kind of file.
const char* odd_file_name(OddFile kind) {
  switch (kind) {
    case OddFile::fifo: return "a FIFO";
    case OddFile::link_to_dev_zero: return "a link to /dev/zero";
    case OddFile::too_long: return "64 KiB + 1 bytes";
  }
  return "?";
}

// Runs the load on a thread of its own: a load stuck in open() or read()
// cannot be stopped, so one that has not ended in time fails the test and
// ends the process.
std::string load_in_time(const std::filesystem::path& session) {
  // The task is shared with the detached thread, so it stays alive if this function gives up and
  // returns. The lambda takes its own copy of the path.
  auto task = std::make_shared<std::packaged_task<std::string()>>([session] { return load_session_token(session); });
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "loading the session token did not end within 10 s";
    // _Exit runs no cleanup and flushes no stdio buffers, so the failure message is flushed by
    // hand first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return result.get();
}

// Opening a FIFO with no writer, or reading /dev/zero, could block or never reach an end. These
// cases check that the load stops and treats the file as holding no token.
TEST_F(SessionStoreTest, SessionFileThatIsNoPlainTokenFileCountsAsNone) {
  for (const OddFile kind : {OddFile::fifo, OddFile::link_to_dev_zero, OddFile::too_long}) {
    SCOPED_TRACE(odd_file_name(kind));
    std::filesystem::remove_all(dir.path());
    make_odd_file(session, kind);
    const std::string legacy = outline_token(52);
    write_file(local / "NUVRA CLUB" / "session.json", legacy_json(legacy));
    EXPECT_EQ(load_in_time(session), legacy);
    // The migration wrote a plain file in its place.
    EXPECT_EQ(read_file(session), legacy);
  }
}

// The same odd files, now as the first roaming candidate, are passed over so that the third one is
// adopted.
TEST_F(SessionStoreTest, LegacyCandidateThatIsNoPlainFileIsSkippedForTheNextOne) {
  for (const OddFile kind : {OddFile::fifo, OddFile::link_to_dev_zero, OddFile::too_long}) {
    SCOPED_TRACE(odd_file_name(kind));
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(session.parent_path());
    make_odd_file(roaming / "com.kelmora.nuvraclub" / "session.json", kind);
    const std::string legacy = outline_token(61);
    write_file(roaming / "nuvra-club-desktop" / "session.json", legacy_json(legacy));
    EXPECT_EQ(load_in_time(session), legacy);
  }
}

// Together with the 65537-byte cases, this shows the 64 KiB bound is inclusive for session.txt and
// for legacy documents.
TEST_F(SessionStoreTest, FilesOfExactly64KiBAreStillRead) {
  // session.txt: a long token (the shell does not check what the page
  // stored) that fills the bound to the byte.
  const std::string stored(64 * 1024, 't');
  write_file(session, stored);
  EXPECT_EQ(load_in_time(session), stored);

  // A legacy document padded with white space up to the bound.
  std::filesystem::remove(session);
  const std::string legacy = outline_token(70);
  const std::string doc = legacy_json(legacy);
  // The padding brings the document to exactly 65536 bytes, and trailing white space after the
  // JSON value is accepted.
  write_file(roaming / "NUVRA CLUB" / "session.json", doc + std::string(64 * 1024 - doc.size(), ' '));
  EXPECT_EQ(load_in_time(session), legacy);
}

TEST_F(SessionStoreTest, TokenTheNextStartCouldNotReadIsRefusedAndTheFileKept) {
  // What a value is, told briefly: the tokens here run to hundreds of KiB.
  const auto outline = [](const std::optional<std::string>& text) {
    if (!text) return std::string("nothing");
    return std::to_string(text->size()) + " bytes starting \"" + text->substr(0, 10) + "\"";
  };
  // The same bound as the load's, so set_session_token refuses any token that the next load could
  // not read.
  const std::size_t limit = 64 * 1024;
  const struct {
    std::size_t bytes;
    bool stored;
  } cases[] = {
      {limit, true},
      {limit + 1, false},
      {4 * limit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Each round starts with the same file and memory, so a refused token must leave both exactly
    // as they were.
    write_file(session, "kept-token");
    auto state = make_state(session.parent_path(), "kept-token");
    const std::string token(c.bytes, 'k');
    const auto result = set_session_token(*state, token);
    EXPECT_FALSE(std::filesystem::exists(session.string() + ".part"));
    const std::string expected = c.stored ? token : "kept-token";
    if (c.stored) EXPECT_TRUE(result.ok) << result.error;
    else EXPECT_EQ(result.error, "session_token_too_large");
    EXPECT_EQ(outline(get_session_token(*state).value.get<std::string>()), outline(expected));
    EXPECT_EQ(outline(read_file(session)), outline(expected));
    // The next start reads what the command's answer promised.
    EXPECT_EQ(outline(load_in_time(session)), outline(expected));
  }
}

// The ".part" file is written but cannot be renamed over a folder. The error carries the system's
// message, the folder stays, and no ".part" is left behind.
TEST_F(SessionStoreTest, SetOverAFolderAnswersTheIoError) {
  std::filesystem::create_directory(session);
  auto state = make_state(session.parent_path(), "old");
  const auto result = set_session_token(*state, "new");
  ASSERT_FALSE(result.ok);
  EXPECT_NE(result.error.find("Is a directory"), std::string::npos) << result.error;
  EXPECT_EQ(get_session_token(*state).value, "old");
  EXPECT_TRUE(std::filesystem::is_directory(session));
  EXPECT_FALSE(std::filesystem::exists(session.string() + ".part"));
}

// After poison_for_test, get_session_token answers an empty token and set_session_token fails with
// "session_lock_failed".
TEST_F(SessionStoreTest, PoisonedLock) {
  auto state = make_state(session.parent_path(), "old");
  state->session_token.poison_for_test();
  EXPECT_EQ(get_session_token(*state).value, "");
  const auto result = set_session_token(*state, "new");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "session_lock_failed");
  EXPECT_EQ(read_file(session), "new");  // the file was written first
}

}  // namespace
}  // namespace nuvra
