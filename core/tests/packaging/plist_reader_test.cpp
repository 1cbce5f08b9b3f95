/*
 * Feeds read_plist documents with one fault apiece, then a good one whose JSON is compared in
 * full. The good one matters as much: a reader that refused everything would pass the first half.
 */
#include "plist_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace varnel::testing {
namespace {

// The reader the bundle checks use must refuse what is not a property list, or those checks
// prove nothing.
TEST(PlistReader, RefusesMalformedDocuments) {
  // In order: unclosed tags, a key without a value, a repeated key, a value where a key belongs,
  // an unsupported element, loose text in a dict, and no `<plist>` root.
  const char* const broken[] = {
      "<plist version=\"1.0\"><dict><key>a</key><string>x</string>",
      "<plist version=\"1.0\"><dict><key>a</key></dict></plist>",
      "<plist version=\"1.0\"><dict><key>a</key><true/><key>a</key><false/></dict></plist>",
      "<plist version=\"1.0\"><dict><string>x</string><string>y</string></dict></plist>",
      "<plist version=\"1.0\"><dict><key>a</key><data>AA==</data></dict></plist>",
      "<plist version=\"1.0\"><dict>loose<key>a</key><true/></dict></plist>",
      "<dict><key>a</key><true/></dict>",
  };
  TempDir folder;
  for (const char* document : broken) {
    SCOPED_TRACE(document);
    EXPECT_FALSE(read_plist(folder.write("broken.plist", document)));
  }
  auto good = read_plist(
      folder.write("good.plist",
                   "<plist version=\"1.0\"><dict><key>n</key><integer>7</integer>"
                   "<key>l</key><array><string>a &amp; b</string><false/></array></dict></plist>"));
  ASSERT_TRUE(good) << good.error();
  // Also shows types surviving: 7 is a number, false a boolean, and the entity is decoded.
  EXPECT_EQ(good.value(), (nlohmann::json{{"n", 7}, {"l", {"a & b", false}}}));
}

}  // namespace
}  // namespace varnel::testing
