// The bundle as the build lays it out: which files, with which modes and contents.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "bundle_paths.hpp"
#include "plist_reader.hpp"
#include "test_support.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;
using namespace bundle;

// Both the expected file set and the comparison with the icon sources run over this list, so an
// icon added to the bundle has to be added here too.
constexpr const char* kIcons[] = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.icns",
                                  "icon.ico"};

// Permission bits, including setuid, setgid and sticky, of the entry itself: lstat does not follow
// a link. A file that cannot be read gives 0, which matches neither mode the tests expect.
unsigned mode_of(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Width and height from a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  // 24 bytes cover the 8-byte signature, the chunk's length and type at 8 and 12, and the two
  // sizes at 16 and 20, so the reads below stay in range. The 0 by 0 answer equals no expected
  // size.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    // Bytes 00 00 01 00 give 256. The cast keeps a byte of 0x80 or more from being sign-extended
    // over the higher bits.
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

// Chosen when the test runs, not when the bundle was built: an engine added since then makes the
// comparison fail until the bundle is rebuilt.
fs::path engine_source() { return fs::is_regular_file(kRealEngine) ? kRealEngine : kStandInEngine; }

TEST(Bundle, HoldsExactlyTheLauncherTheEngineThePropertyListAndTheIcons) {
  std::set<std::string> expected{"Contents/Info.plist", "Contents/PkgInfo",
                                 "Contents/MacOS/kestrove-desk"};
  if (kHaveLauncher) expected.insert(std::string("Contents/MacOS/") + kLauncherName);
  for (const char* icon : kIcons) expected.insert(std::string("Contents/Resources/") + icon);

  std::set<std::string> found;
  // Paths are taken relative to the bundle to match the expected names; a surplus file fails just
  // as a missing one does.
  for (const auto& entry : fs::recursive_directory_iterator(kBundle))
    if (!entry.is_directory()) found.insert(fs::relative(entry.path(), kBundle).string());
  EXPECT_EQ(found, expected);
  EXPECT_FALSE(fs::exists(kBundle.string() + ".partial")) << "a half-built bundle was left behind";
}

TEST(Bundle, ExecutablesAreRunnableAndEverythingElseIsPlainData) {
  for (const auto& entry : fs::recursive_directory_iterator(kBundle)) {
    if (entry.is_directory()) continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_FALSE(entry.is_symlink()) << "a bundle that is moved or swapped must not point outside";
    // The folder directly above decides: Contents/MacOS/kestrove-desk must be 0755,
    // Contents/Info.plist 0644.
    const bool executable = entry.path().parent_path().filename() == "MacOS";
    EXPECT_EQ(mode_of(entry.path()), executable ? 0755u : 0644u);
  }
}

TEST(Bundle, CarriesTheEngineFromBinariesOrElseTheStandIn) {
  const auto engine = executables_of(kBundle) / "kestrove-desk";
  EXPECT_EQ(read_file(engine), read_file(engine_source()))
      << "expected the engine from " << engine_source() << "; rebuild the bundle target";
}

TEST(Bundle, CarriesTheLauncherOfThisBuild) {
  if (!kHaveLauncher) GTEST_SKIP() << "the varnel-launcher target is not part of this build yet";
  EXPECT_EQ(read_file(executables_of(kBundle) / kLauncherName), read_file(kLauncherBuilt))
      << "the bundle holds a launcher from another build; rebuild the bundle target";
}

TEST(Bundle, PropertyListNamesTheProductItsIdentityAndItsIcon) {
  auto plist = read_plist(kBundle / "Contents/Info.plist");
  ASSERT_TRUE(plist) << plist.error();
  const nlohmann::json expected = {
      {"CFBundleName", "VARNEL"},
      {"CFBundleDisplayName", "VARNEL"},
      {"CFBundleIdentifier", "com.marrowfen.kestrovelauncher"},
      {"CFBundleShortVersionString", "1.3.7"},
      {"CFBundleVersion", "1.3.7"},
      {"CFBundleExecutable", kLauncherName},
      {"CFBundlePackageType", "APPL"},
      {"CFBundleIconFile", "icon.icns"},
      {"LSMinimumSystemVersion", "11.0"},
      {"LSArchitecturePriority", {"arm64"}},
  };
  // Only the keys listed above are compared; further keys in the file would pass.
  for (const auto& [key, value] : expected.items()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(plist.value().contains(key));
    EXPECT_EQ(plist.value().at(key), value);
  }
  // Without the key the default "" leaves the path at the Resources folder, which is no regular
  // file, so the next check fails instead of an exception being thrown.
  const fs::path icon =
      kBundle / "Contents/Resources" / plist.value().value("CFBundleIconFile", "");
  EXPECT_TRUE(fs::is_regular_file(icon));
  EXPECT_EQ(read_file(kBundle / "Contents/PkgInfo"), "APPL????");
}

TEST(Bundle, IconsAreTheCommittedOnesAtTheirSizes) {
  for (const char* icon : kIcons) {
    SCOPED_TRACE(icon);
    EXPECT_EQ(read_file(kBundle / "Contents/Resources" / icon), read_file(kIconSources / icon));
  }
  // Measured on the sources; the loop above has already tied the bundled copies to them byte for
  // byte. The @2x icon is 128 at double scale, hence 256.
  const std::pair<const char*, std::uint32_t> sizes[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [icon, side] : sizes) {
    SCOPED_TRACE(icon);
    EXPECT_EQ(png_size(read_file(kIconSources / icon)), std::make_pair(side, side));
  }
  EXPECT_EQ(read_file(kIconSources / "icon.icns").substr(0, 4), "icns");
  // The length is given because these four bytes start with a zero, where a plain C string would
  // end at once.
  EXPECT_EQ(read_file(kIconSources / "icon.ico").substr(0, 4), std::string("\0\0\1\0", 4));
}

}  // namespace
}  // namespace varnel::testing
