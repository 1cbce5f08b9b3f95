#pragma once

#include <filesystem>

// Where the build put the bundle and its sources; the test target's CMakeLists passes them in.
namespace varnel::testing::bundle {

inline const std::filesystem::path kBundle = VARNEL_TEST_BUNDLE_DIR;
inline const std::filesystem::path kIconSources = VARNEL_TEST_ICON_DIR;
inline const std::filesystem::path kPackagingSources = VARNEL_TEST_PACKAGING_DIR;
inline const std::filesystem::path kRealEngine = VARNEL_TEST_REAL_ENGINE;
inline const std::filesystem::path kInstallDesktopEntry = VARNEL_TEST_INSTALL_DESKTOP_ENTRY;
inline const std::filesystem::path kReleaseScript = VARNEL_TEST_RELEASE_SCRIPT;
inline const std::filesystem::path kStandInEngine = VARNEL_TEST_STAND_IN_ENGINE;
inline constexpr const char* kLauncherName = VARNEL_TEST_LAUNCHER_NAME;
#ifdef VARNEL_TEST_LAUNCHER_FILE
inline constexpr bool kHaveLauncher = true;
inline const std::filesystem::path kLauncherBuilt = VARNEL_TEST_LAUNCHER_FILE;
// What the build embedded ("front-end" or "fallback") and whether it has a release key.
inline constexpr const char* kPageKind = VARNEL_TEST_PAGE_KIND;
inline constexpr const char* kReleaseKeyKind = VARNEL_TEST_RELEASE_KEY_KIND;
#else
inline constexpr bool kHaveLauncher = false;
inline const std::filesystem::path kLauncherBuilt;
inline constexpr const char* kPageKind = "";
inline constexpr const char* kReleaseKeyKind = "";
#endif

inline std::filesystem::path executables_of(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "MacOS";
}

}  // namespace varnel::testing::bundle
