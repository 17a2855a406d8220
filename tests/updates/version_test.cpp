/*
 * Checks version parsing and comparison against the running release 1.0.5. parse_version splits on
 * dots and reads each part as an unsigned 64-bit number. It keeps at most four parts, and empty,
 * non-numeric or overflowing parts read as 0.
 */
#include <gtest/gtest.h>

#include <limits>

#include "updates/version.h"

namespace nuvra::updates {
namespace {

// "1.0.5.0.9" is not newer because only four parts count.
TEST(IsNewerVersion, ComparesWithTheRunningRelease) {
  const struct {
    const char* latest;
    bool newer;
  } cases[] = {
      {"1.0.6", true},
      {"1.1", true},
      {"2", true},
      {"1.0.5.1", true},
      {"1.0.5+2", true},
      {"1.0.5-rc1", true},
      {"v1.0.6", true},
      {"1..6", true},
      {"1.0.5", false},
      {"1.0.05", false},
      {"1.0", false},
      {"0.9.9", false},
      {"1.0.5-beta", false},
      {"1.0.5.0.9", false},
      {"", false},
      {"abc", false},
      {"1.0.99999999999999999999", false},  // twenty nines overflow and count as 0
      {"18446744073709551615", true},       // the largest number still reads
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.latest), c.newer) << c.latest;
}

TEST(ParseVersion, SplitsReadsAndCaps) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(parse_version(""), V{0});
  EXPECT_EQ(parse_version("1..6"), (V{1, 0, 6}));
  EXPECT_EQ(parse_version("1.0.5.0.9"), (V{1, 0, 5, 0}));
  EXPECT_EQ(parse_version("v1.x2y3.-"), (V{1, 2, 0, 0}));
  // Twenty nines exceed 2^64 - 1 and read as 0.
  EXPECT_EQ(parse_version("99999999999999999999"), V{0});
  EXPECT_EQ(parse_version("18446744073709551615"), V{std::numeric_limits<std::uint64_t>::max()});
}

}  // namespace
}  // namespace nuvra::updates
