/*
 * Checks how the short version is read from the text of an Info.plist, through a table of texts
 * and expected results.
 */
#include "update/bundle_version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel {
namespace {

TEST(BundleVersion, ReadsTheShortVersionOfAnInfoPlist) {
  // Space around the value is dropped and a leading "v" kept. The build number's key is not
  // mistaken for the short version, and a wrong type, an unclosed string or an empty value gives
  // nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"<dict><key>CFBundleShortVersionString</key>\n  <string> 1.3.8 </string></dict>", "1.3.8"},
      {"<key>CFBundleVersion</key><string>9</string>"
       "<key>CFBundleShortVersionString</key><string>v2.0</string>",
       "v2.0"},
      {"<key>CFBundleShortVersionString</key><integer>1</integer>", std::nullopt},
      {"<key>CFBundleShortVersionString</key><string>1.3.8", std::nullopt},
      {"<key>CFBundleShortVersionString</key><string></string>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [plist, version] : cases) {
    SCOPED_TRACE(plist);
    EXPECT_EQ(plist_short_version(plist), version);
  }
}

}  // namespace
}  // namespace varnel
