// Listing, prune, status and clearing of the cache folder. Sizes are the
// real limits, on sparse files.
#include <gtest/gtest.h>

#include "cache/cache_commands.h"
#include "cache/cache_folder.h"
#include "cache_test_folder.h"

namespace {

using namespace cache_test;
using nuvra::cache::MAX_CACHE_BYTES;
using nuvra::cache::prune_cache;

// 64-bit, so sums such as 20 * GiB do not overflow.
constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

class PruneTest : public ::testing::Test {
 protected:
  TempFolder folder;
  // A sparse file with the given age rank: higher is newer.
  void plant(const std::string& name, std::uint64_t size, std::int64_t time) {
    sparse_file(folder / name, size);
    // Only the order of the times matters; the rank is added to a fixed base.
    set_times(folder / name, 1700000000 + time);
  }
};

// Three 4 GiB files add up to exactly the limit, so a total equal to the limit is kept. A nullopt
// result means prune_cache reported no error.
TEST_F(PruneTest, ExactlyTheLimitKeepsEverything) {
  plant("a.mp3", 4 * GiB, 1);
  plant("b.mp3", 4 * GiB, 2);
  plant("c.mp3", 4 * GiB, 3);
  ASSERT_EQ(3 * 4 * GiB, MAX_CACHE_BYTES);
  EXPECT_EQ(prune_cache(folder.path()), std::nullopt);
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
}

TEST_F(PruneTest, OneByteOverRemovesOnlyTheOldest) {
  plant("b.mp3", 4 * GiB, 2);
  plant("a.mp3", 4 * GiB, 1);
  // The total is 4 + 4 + (4 GiB - 10) + 11 = 12 GiB + 1. Removing the oldest, a.mp3, brings it
  // back under. The files are planted out of time order to show that order comes from the times.
  plant("c.mp3", 4 * GiB - 10, 3);
  plant("new.mp3", 11, 4);  // the one just stored
  EXPECT_EQ(prune_cache(folder.path()), std::nullopt);
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"b.mp3", "c.mp3", "new.mp3"}));
}

TEST_F(PruneTest, OldestGoFirstUntilTheTotalFits) {
  plant("old1", 1 * GiB, 1);
  plant("old2", 2 * GiB, 2);
  plant("mid", 6 * GiB, 3);
  // Removing old1 leaves 13 GiB, still above 12; removing old2 as well leaves 11.
  plant("new", 5 * GiB, 4);  // 14 GiB: old1 alone is not enough, old2 must go too
  EXPECT_EQ(prune_cache(folder.path()), std::nullopt);
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"mid", "new"}));
}

TEST_F(PruneTest, EqualTimesGoInListingOrder) {
  plant("x.mp3", 7 * GiB, 5);
  plant("y.mp3", 7 * GiB, 5);
  // With equal times the order is taken from the listing itself, so the test reads it first
  // instead of assuming one.
  auto listing = nuvra::cache::list_cache_entries(folder.path());
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing.value.size(), 2u);
  const auto first = listing.value[0].path.filename();
  const auto second = listing.value[1].path.filename();
  // 14 GiB is over the limit and either file alone fits, so only the first one listed goes.
  EXPECT_EQ(prune_cache(folder.path()), std::nullopt);
  EXPECT_FALSE(fs::exists(folder / first.string()));
  EXPECT_TRUE(fs::exists(folder / second.string()));
}

TEST_F(PruneTest, TheNewestFileIsNotExempt) {
  plant("a", 1, 1);
  plant("b", 1, 2);
  // After a and b go, MAX_CACHE_BYTES + 1 is still over the limit, so the newest file goes too and
  // the folder ends empty.
  plant("huge-and-newest", MAX_CACHE_BYTES + 1, 3);
  EXPECT_EQ(prune_cache(folder.path()), std::nullopt);
  EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST_F(PruneTest, SubFoldersAndPartFilesSurvive) {
  fs::create_directory(folder / "sub");
  write_file(folder / "sub" / "inside.mp3", "x");
  set_times(folder / "sub", 1600000000);  // older than every file
  // The 20 GiB ".part" file is not counted. a.mp3 and b.mp3 make 16 GiB, so the older a.mp3 goes.
  // The old sub folder is neither counted nor removed.
  plant("k.part", 20 * GiB, 0);           // neither counted nor removed
  plant("a.mp3", 8 * GiB, 1);
  plant("b.mp3", 8 * GiB, 2);
  EXPECT_EQ(prune_cache(folder.path()), std::nullopt);
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"b.mp3", "k.part", "sub"}));
  EXPECT_TRUE(fs::exists(folder / "sub" / "inside.mp3"));
}

TEST_F(PruneTest, LinksAreRemovedNotTheirTargets) {
  TempFolder outside;
  sparse_file(outside / "target", 1);
  fs::create_symlink(outside / "target", folder / "link.mp3");
  set_times(folder / "link.mp3", 1600000000);
  // The link is the oldest entry, and 13 GiB is over the limit. Both the link and a.mp3 go, but
  // the link's target outside the folder stays.
  plant("a.mp3", 13 * GiB, 1);
  EXPECT_EQ(prune_cache(folder.path()), std::nullopt);
  EXPECT_TRUE(fs::exists(outside / "target"));
  EXPECT_FALSE(fs::exists(folder / "a.mp3"));
}

// The error is the system's message for the missing folder.
TEST_F(PruneTest, MissingFolderIsAnError) { EXPECT_EQ(prune_cache(folder / "gone"), "No such file or directory"); }

TEST(ListCacheEntries, SkipsOnlyThePartExtension) {
  TempFolder folder;
  // Every file holds five bytes, so the listing's sizes can be checked too.
  for (const char* name : {"k.part", "..part", "k.PART", ".part", "part", "k.part.mp3", "k.mp3", "k."})
    write_file(folder / name, "12345");
  auto listing = nuvra::cache::list_cache_entries(folder.path());
  ASSERT_TRUE(listing.ok());
  std::vector<std::string> names;
  for (const auto& e : listing.value) {
    names.push_back(e.path.filename().string());
    EXPECT_EQ(e.size, 5u);
  }
  std::sort(names.begin(), names.end());
  // The names left out are "k.part" and "..part". Names ending ".PART" in capitals, ".part" alone
  // and ".part" before another extension are all kept, so the match is exact and case sensitive.
  EXPECT_EQ(names, (std::vector<std::string>{".part", "k.", "k.PART", "k.mp3", "k.part.mp3", "part"}));
}

TEST(CacheStatus, EmptyFolder) {
  TempFolder folder;
  nuvra::cache::AudioCache cache(folder.path(), nullptr, {});
  auto record = nuvra::cache::cache_status_record(cache);
  ASSERT_TRUE(record.ok());
  // maxBytes is 12884901888, that is 3 × 4 GiB, the limit asserted above. The keys come out in
  // this fixed order.
  EXPECT_EQ(record.value.dump(),
            R"({"entries":0,"bytes":0,"maxBytes":12884901888,"directory":")" + folder.path().string() + R"("})");
  auto result = nuvra::cache::cache_status(cache);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value["entries"], 0);
  EXPECT_EQ(result.value["bytes"], 0);
  EXPECT_EQ(result.value["maxBytes"], 12884901888ull);
  EXPECT_EQ(result.value["directory"], folder.path().string());
}

TEST(CacheStatus, CountsFilesAndFoldersButNotPartFiles) {
  TempFolder folder;
  sparse_file(folder / "a.mp3", 5 * GiB);
  write_file(folder / "b.ogg", "1234");
  write_file(folder / "empty.mp3", "");
  sparse_file(folder / "c.part", 3 * GiB);
  fs::create_directory(folder / "sub");
  write_file(folder / "sub" / "x", "12345678");
  nuvra::cache::AudioCache cache(folder.path(), nullptr, {});
  auto result = nuvra::cache::cache_status(cache);
  ASSERT_TRUE(result.ok);
  // The sub folder counts as an entry, but the bytes are those of the top-level files only. They
  // are 5 GiB + 4, without c.part or the 8 bytes inside sub.
  EXPECT_EQ(result.value["entries"], 4);  // a.mp3, b.ogg, empty.mp3, sub
  EXPECT_EQ(result.value["bytes"], 5 * GiB + 4);
}

TEST(CacheStatus, MissingFolderIsAnErrorNotZeros) {
  TempFolder folder;
  nuvra::cache::AudioCache cache(folder / "audio-cache", nullptr, {});
  auto result = nuvra::cache::cache_status(cache);
  // A missing folder gives the system error rather than a record of zeros.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "No such file or directory");
}

TEST(ClearAudioCache, RemovesFilesAndPartFilesButNotFolders) {
  TempFolder folder;
  TempFolder outside;
  write_file(outside / "target", "keep me");
  write_file(folder / "a.mp3", "1");
  write_file(folder / "b.part", "2");
  write_file(folder / "c", "");
  fs::create_symlink(outside / "target", folder / "link.mp3");
  fs::create_directory(folder / "sub");
  write_file(folder / "sub" / "inside", "3");
  nuvra::cache::AudioCache cache(folder.path(), nullptr, {});
  auto result = nuvra::cache::clear_audio_cache(cache);
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(result.value.is_null());
  // Files, ".part" files and the link are removed. The sub folder and its contents are kept, and
  // the link's target outside is untouched.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"sub"});
  EXPECT_EQ(read_file(folder / "sub" / "inside"), "3");
  EXPECT_EQ(read_file(outside / "target"), "keep me");

  auto again = nuvra::cache::clear_audio_cache(cache);  // empty but for the folder
  // Clearing a folder that holds only a sub folder still succeeds.
  EXPECT_TRUE(again.ok);
}

TEST(ClearAudioCache, MissingFolderIsAnError) {
  TempFolder folder;
  nuvra::cache::AudioCache cache(folder / "gone", nullptr, {});
  auto result = nuvra::cache::clear_audio_cache(cache);
  // Clearing a missing folder fails with the system's message, as pruning one does.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "No such file or directory");
}

}  // namespace
