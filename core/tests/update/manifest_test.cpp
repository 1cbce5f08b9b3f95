/*
 * Checks how manifest text becomes a choice of download: parse_manifest turns it into members or
 * an error with a position, platform_artifact picks the full archive, and delta_from picks a delta
 * for the installed version. The tests hold two degrees of strictness apart: a wrong type in the
 * main members refuses the manifest, while an unusable delta list just means that no delta is
 * offered.
 */
#include <gtest/gtest.h>

#include "update/manifest.hpp"

namespace varnel {
namespace {

TEST(UpdateManifest, ReadsEveryMemberAndIgnoresUnknownOnes) {
  auto manifest = parse_manifest(R"({"version":"1.3.8","url":null,"sha256":"x","signature":null,
    "mac":"https://h/a.tar.gz","macSha256":"ab","macSignature":"c2ln","notes":{"ko":[1,2]}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest.value().version, "1.3.8");
  EXPECT_FALSE(manifest.value().url);
  EXPECT_EQ(manifest.value().sha256, "x");
  // The digests "x" and "ab" differ, so the checks below show which member the artifact took its
  // value from.
  auto artifact = platform_artifact(manifest.value());
  ASSERT_TRUE(artifact);
  EXPECT_EQ(artifact->url, "https://h/a.tar.gz");
  EXPECT_EQ(artifact->sha256, "ab");
  EXPECT_EQ(artifact->signature, "c2ln");
}

TEST(UpdateManifest, HasNoArtifactUnlessAllThreeMacMembersAreSet) {
  // The other platforms' members are never a fallback.
  auto manifest = parse_manifest(R"({"version":"2.0","url":"u","sha256":"s","signature":"g",
    "mac":"m","macSha256":"d","macSignature":null})");
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(platform_artifact(manifest.value()));
  // Here `mac` is absent, where it was `macSignature` set to null above; both count as not set.
  manifest = parse_manifest(R"({"version":"2.0","macSha256":"d","macSignature":"g"})");
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(platform_artifact(manifest.value()));
}

TEST(UpdateManifest, OffersTheDeltaFromTheInstalledVersionAndNeverLosesTheFullArchiveOverIt) {
  const std::string full =
      R"("version":"1.3.9","mac":"https://h/full.tar.gz","macSha256":"ab","macSignature":"c2ln")";
  // The "v" in front must not matter: this entry is expected to match the installed version
  // "1.3.7".
  const std::string good_entry =
      R"({"from":"v1.3.7","url":"https://h/d","size":12,"sha256":"cd","signature":"c2ln"})";
  struct Case {
    std::string deltas;
    bool offered;
  };
  // The first list puts an entry for 1.3.6 ahead of the good one, so the search has to go past it.
  // The others are a negative size, a number as address, an object or null in place of the list,
  // and deep nesting.
  const Case cases[] = {
      {R"("macDeltas":[{"from":"1.3.6","url":"u","size":1,"sha256":"s","signature":"g"},)" +
           good_entry + "]",
       true},
      {R"("macDeltas":[{"from":"1.3.7","url":"u","size":-1,"sha256":"s","signature":"g"}])", false},
      {R"("macDeltas":[{"from":"1.3.7","url":7,"size":1,"sha256":"s","signature":"g"}])", false},
      {R"("macDeltas":{"from":"1.3.7"})", false},
      {R"("macDeltas":null)", false},
      {R"("macDeltas":[[[[[[[[[[1]]]]]]]]]])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deltas);
    auto manifest = parse_manifest("{" + full + "," + c.deltas + "}");
    // A bad delta list must leave the manifest readable and its full archive on offer.
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_TRUE(platform_artifact(manifest.value()));
    const auto delta = delta_from(manifest.value(), "1.3.7");
    ASSERT_EQ(delta.has_value(), c.offered);
    if (c.offered) {
      EXPECT_EQ(delta->url, "https://h/d");
      EXPECT_EQ(delta->size, 12u);
    }
  }
  // Without a full archive beside it, a delta is never offered.
  auto bare = parse_manifest(R"({"version":"1.3.9","macDeltas":[)" + good_entry + "]}");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(delta_from(bare.value(), "1.3.7"));
}

// An error names the member and where reading stopped, so the position may be the end of a value
// and not its start.
TEST(UpdateManifest, RefusesWrongTypesAndMissingVersionNamingMemberAndPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A missing member is reported at the closing brace: {"mac":"m"} has 11 characters, hence column
  // 11. The number 138 fills columns 14 to 16 of its line, hence 16. In the text with `trailing`,
  // "tr" at 21 and 22 could still begin `true`; the "a" at 23 cannot.
  const Case cases[] = {
      {R"({"mac":"m"})", "missing member `version` at line 1, column 11"},
      {"{\n  \"version\": 138\n}",
       "invalid type: number, expected text for member `version` at line 2, column 16"},
      {R"({"version":null})", "invalid type: null, expected text for member `version` at line 1"},
      {R"({"version":"1","mac":5})",
       "invalid type: number, expected text or null for member `mac`"},
      {R"({"version":"1","macSha256":true})",
       "invalid type: boolean, expected text or null for member `macSha256`"},
      {R"({"version":"1","url":{"x":1}})",
       "invalid type: object, expected text or null for member `url`"},
      {R"({"version":"1","macSignature":[]})",
       "invalid type: array, expected text or null for member `macSignature`"},
      {R"({"version":"1","version":"2"})", "duplicate member `version`"},
      {R"(["1.3.8"])", "invalid type: array, expected a manifest object at line 1, column 1"},
      {R"("1.3.8")", "invalid type: text, expected a manifest object"},
      {"<html>502 Bad Gateway</html>", "parse error at line 1, column 1"},
      {"\xef\xbb\xbf{\"version\":\"1.3.8\"}", "parse error at line 1, column 1"},
      {"", "parse error"},
      {R"({"version":"1.3.8"} trailing)", "parse error at line 1, column 23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto manifest = parse_manifest(c.text);
    ASSERT_FALSE(manifest);
    // A search within the message lets some cases leave out the position.
    EXPECT_NE(manifest.error().find(c.error), std::string::npos) << manifest.error();
  }
}

}  // namespace
}  // namespace varnel
