/*
 * Turns macros set by the build into constants for tests. VARNEL_TEST_LAUNCHER_FILE may be left
 * undefined; the others must be defined wherever this header is included.
 */
#pragma once

#include <filesystem>

// Where the build put the bundle and its sources; the test target's CMakeLists passes them in.
namespace varnel::testing::bundle {

inline const std::filesystem::path kBundle = VARNEL_TEST_BUNDLE_DIR;
inline const std::filesystem::path kIconSources = VARNEL_TEST_ICON_DIR;
inline const std::filesystem::path kPackagingSources = VARNEL_TEST_PACKAGING_DIR;
inline const std::filesystem::path kRealEngine = VARNEL_TEST_REAL_ENGINE;
inline const std::filesystem::path kInstallDesktopEntry = VARNEL_TEST_INSTALL_DESKTOP_ENTRY;
inline const std::filesystem::path kStandInEngine = VARNEL_TEST_STAND_IN_ENGINE;
inline constexpr const char* kLauncherName = VARNEL_TEST_LAUNCHER_NAME;
#ifdef VARNEL_TEST_LAUNCHER_FILE
inline constexpr bool kHaveLauncher = true;
inline const std::filesystem::path kLauncherBuilt = VARNEL_TEST_LAUNCHER_FILE;
#else
// Both branches declare the same two names, so tests compile without a launcher; kLauncherBuilt is
// then empty, so check kHaveLauncher before using it.
inline constexpr bool kHaveLauncher = false;
inline const std::filesystem::path kLauncherBuilt;
#endif

// Joins names without looking at the disk: /x/A.app gives /x/A.app/Contents/MacOS.
inline std::filesystem::path executables_of(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "MacOS";
}

}  // namespace varnel::testing::bundle
