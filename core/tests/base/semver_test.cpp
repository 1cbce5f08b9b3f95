/*
 * Checks SemVer text both ways: a well-formed version must come back from to_string unchanged,
 * pre-release and build parts included, and malformed text must give an empty result.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(SemVer, ParsesAndWritesBackTheSameText) {
  for (const char* text :
       {"1.3.7", "0.0.0", "10.20.30", "1.3.7-beta.1", "1.3.7+build.5", "1.3.7-rc.1+sha.abc"}) {
    SCOPED_TRACE(text);
    auto version = SemVer::parse(text);
    // Stops here on failure, because the next line dereferences the result.
    ASSERT_TRUE(version);
    EXPECT_EQ(version->to_string(), text);
  }
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  for (const char* text : {"", "1", "1.3", "1.3.7.1", "v1.3.7", "01.3.7", "1.3.x", "1.3.7-",
                           "1.3.7+", "1..7", "1.3.7-a..b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SemVer::parse(text));
  }
}

}  // namespace
}  // namespace varnel
