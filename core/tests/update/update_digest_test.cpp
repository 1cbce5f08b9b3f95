// The digest a release archive is checked against: how the expected text is read and how the
// archive's own digest is computed.
#include <gtest/gtest.h>

#include <string>

#include "update/download.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

TEST(UpdateDigest, ExpectedTextIsTrimmedUnprefixedAndLowerCased) {
  struct Case {
    const char* expected;
    const char* prepared;
  };
  const Case cases[] = {
      {"  ABCdef09 \n", "abcdef09"},
      {"sha256:abc", "abc"},
      {"sha256:sha256:ABC", "abc"},
      {"SHA256:abc", "sha256:abc"},  // only the lower-case prefix is removed
      {" sha256: abc", " abc"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(prepared_digest(c.expected), c.prepared);
  }
}

TEST(UpdateDigest, IsSha256InLowerCaseHexOverEveryBlock) {
  EXPECT_EQ(sha256_hex(ArchiveBytes::copy_of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Spans several blocks, so a fault in chaining the blocks shows.
  const std::string big = testing::noise(ArchiveBytes::kBlockSize * 2 + 17);
  EXPECT_EQ(sha256_hex(ArchiveBytes::copy_of(big)), testing::sha256_of(big));
}

}  // namespace
}  // namespace varnel
