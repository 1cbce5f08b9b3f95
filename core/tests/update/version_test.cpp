/*
 * Runs version_gt over a table of pairs and expects true only where the first text is strictly
 * newer, so equal versions give false in either order.
 */
#include <gtest/gtest.h>

#include "update/manifest.hpp"

namespace varnel {
namespace {

struct VersionCase {
  const char* a;
  const char* b;
  bool newer;
};

TEST(UpdateVersionComparison, FollowsTheNumberPiecesOfBothTexts) {
  // Pieces compare as numbers: 1.10.0 beats 1.9.9 because 10 > 9. Absent pieces count as zero, so
  // v1.2.0 equals 1.2. A piece that is not a number also counts as zero: 1.2.3-beta.1 reads as 1,
  // 2, 3, 0, 1 and beats 1.2.3, while -rc adds only a zero. 18446744073709551615 is the largest
  // 64-bit value; one more no longer beats 0.
  const VersionCase cases[] = {
      {"1.10.0", "1.9.9", true},
      {"1.9.9", "1.10.0", false},
      {"2.0", "1.99.99", true},
      {"v1.2.0", "1.2", false},
      {"1.2", "v1.2.0", false},
      {"vv1.3", "1.2", true},
      {"1.2.3-beta.1", "1.2.3", true},
      {"1.2.3-rc", "1.2.3", false},
      {"1.2.3+5", "1.2.3", true},
      {"1..2", "1.0.1", true},
      {"1..2", "1.0.2", false},
      {"V2.0", "1.0", false},
      {"0.0.1", "V9.0", true},
      {"1.123456789012345678901", "1.0", false},
      {"1.18446744073709551615", "1.18446744073709551614", true},
      {"1.18446744073709551616", "1.0", false},
      {"  1.3.8\n", "1.3.7", true},
      {"1.3.7", "1.3.7", false},
      {"", "0", false},
      {"1.3.8", "", true},
      {"1.3.x", "1.3", false},
      {"1.3.-8", "1.3.0", true},  // pieces 1, 3, 0, 8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(version_gt(c.a, c.b), c.newer);
  }
}

}  // namespace
}  // namespace varnel
