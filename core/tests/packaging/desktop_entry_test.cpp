// scripts/install-desktop-entry, checked by what the desktop itself does with its output:
// GLib loads the entry and starts the program it names.
#include <gio/gdesktopappinfo.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "bundle_paths.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;
using namespace bundle;

constexpr const char* kIdentifier = "com.marrowfen.kestrovelauncher";

class DesktopEntry : public ::testing::Test {
 protected:
  // A copy of the bundle in a folder whose name needs every kind of quoting, with a stand-in
  // launcher that records the path it was started as.
  fs::path copy_bundle(const std::string& folder_name) {
    const fs::path copy = temp_.path() / folder_name / "VARNEL.app";
    fs::create_directories(copy.parent_path());
    fs::copy(kBundle, copy, fs::copy_options::recursive);
    const fs::path launcher = executables_of(copy) / kLauncherName;
    fs::remove(launcher);
    std::ofstream(launcher) << "#!/bin/sh\nprintf '%s' \"$0\" > \"$VARNEL_TEST_MARKER\"\n";
    fs::permissions(launcher, fs::perms(0755));
    return copy;
  }

  int install(const fs::path& bundle) {
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    auto status = platform::run_and_wait(kInstallDesktopEntry.string(), {bundle.string()},
                                         platform::ChildStdio::Inherit);
    return status ? status.value() : -1;
  }

  fs::path data_home() const { return temp_.path() / "data"; }
  fs::path entry_file() const {
    return data_home() / "applications" / (std::string(kIdentifier) + ".desktop");
  }

  TempDir temp_;
};

TEST_F(DesktopEntry, StartsTheBundlesLauncherFromTheApplicationMenu) {
  const fs::path bundle = copy_bundle("Apps \"q\" $HOME `x` back\\slash; it's");
  ASSERT_EQ(install(bundle), 0);

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file().c_str());
  ASSERT_NE(info, nullptr) << "GLib rejected " << entry_file() << ":\n" << read_file(entry_file());
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "VARNEL");
  EXPECT_TRUE(g_app_info_should_show(G_APP_INFO(info)));
  gchar* icon = g_icon_to_string(g_app_info_get_icon(G_APP_INFO(info)));
  EXPECT_STREQ(icon, kIdentifier);
  g_free(icon);
  // The launcher's window has this class (checked in the launcher's own test).
  EXPECT_STREQ(g_desktop_app_info_get_startup_wm_class(info), kIdentifier);

  const fs::path marker = temp_.path() / "started-as";
  ::setenv("VARNEL_TEST_MARKER", marker.c_str(), 1);
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
      << (error ? error->message : "");
  g_object_unref(info);
  ASSERT_TRUE(wait_until([&] { return !read_file(marker).empty(); }));
  EXPECT_EQ(read_file(marker), (executables_of(bundle) / kLauncherName).string());
}

TEST_F(DesktopEntry, InstallsTheBundlesIconsUnderTheBundleIdentifier) {
  const fs::path bundle = copy_bundle("plain");
  ASSERT_EQ(install(bundle), 0);
  const std::pair<const char*, const char*> icons[] = {
      {"32x32", "32x32.png"}, {"128x128", "128x128.png"}, {"256x256", "128x128@2x.png"}};
  for (const auto& [size, file] : icons) {
    SCOPED_TRACE(size);
    EXPECT_EQ(read_file(data_home() / "icons/hicolor" / size / "apps" /
                        (std::string(kIdentifier) + ".png")),
              read_file(kIconSources / file));
  }
}

TEST_F(DesktopEntry, RefusesAFolderThatIsNotABundle) {
  fs::create_directories(temp_.path() / "empty.app");
  EXPECT_NE(install(temp_.path() / "empty.app"), 0);
  EXPECT_NE(install(temp_.path() / "missing.app"), 0);
  // The menu would silently drop an entry whose program path holds a percent sign.
  EXPECT_NE(install(copy_bundle("100% done")), 0);
  EXPECT_FALSE(fs::exists(data_home() / "applications"));
}

}  // namespace
}  // namespace varnel::testing
