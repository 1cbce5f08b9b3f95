// An update installation that fails, at each step where it can: the installed bundle stays
// runnable and the engine runs again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "update/update_texts.hpp"
#include "update_fixtures.hpp"
#include "update_installation.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using testing::kEngineSuffix;
using testing::lay_out_bundle;
using testing::UpdateInstallation;
using testing::write;

// One way for the swap to fail, and what it must leave behind.
struct SwapFailure {
  const char* what;
  // Runs before install(). It publishes the archive and then sets up whatever makes the
  // installation fail.
  std::function<void(UpdateInstallation&)> arrange;
  // The whole text, or its beginning when cause_follows is set. The engine suffix is left out
  // here, since the test adds it from engine_stopped.
  std::string error;
  // The folder name of the installed bundle. One case uses 251 letters plus ".app", which is 255
  // bytes: valid itself, but too long once ".old" is added for the backup.
  std::string bundle_name = "VARNEL.app";
  // The error starts with `error` and names a cause after it, with these words in it.
  bool cause_follows = false;
  // Looked at only when cause_follows is set; otherwise the exact comparison covers the whole
  // text.
  std::vector<std::string> mentions = {};
  // Set where the failure comes after the swap, at the relaunch: then 1.3.8 is in place and the
  // backup of 1.3.7 must exist.
  bool new_release_installed = false;
  // Set for cases that rest on permission bits, which do not hold root back; they are skipped when
  // the effective user is root.
  bool root_ignores_it = false;
  // Only a failure at the swap itself comes after the engine was stopped; everything checked
  // before leaves the engine (and its session) running.
  bool engine_stopped = false;
};

// GoogleTest finds this by its name and shows the case's text in failure messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const SwapFailure& failure, std::ostream* out) { *out << failure.what; }

// Publishes a release whose bundle cannot be moved to another folder: that needs write
// permission on the bundle's folder itself.
void publish_unmovable_bundle(UpdateInstallation& t) {
  const fs::path top = t.root_.path() / "locked";
  lay_out_bundle(top / "VARNEL.app", "1.3.8", true);
  ::chmod((top / "VARNEL.app").c_str(), 0555);
  // Packed only after the mode was set, so that the unpacked bundle has no write permission
  // either.
  t.publish(t.pack(top));
}

class FailedSwap : public UpdateInstallation, public ::testing::WithParamInterface<SwapFailure> {
 protected:
  // Carries the case's bundle name into the fixture, because arrange runs only in the test body,
  // after the fixture has been set up.
  std::string bundle_name() const override { return GetParam().bundle_name; }
};

TEST_P(FailedSwap, KeepsARunnableBundleAndStartsTheEngineAgain) {
  const SwapFailure& c = GetParam();
  if (c.root_ignores_it && ::geteuid() == 0) {
    GTEST_SKIP() << "running as root, where permission bits do not stop the rename";
  }
  c.arrange(*this);

  const auto result = install();
  ASSERT_FALSE(result);
  // A stopped and restarted engine is mentioned at the end of the error, so the suffix is expected
  // exactly when engine_stopped is set.
  const std::string suffix = c.engine_stopped ? kEngineSuffix : "";
  if (c.cause_follows) {
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    EXPECT_TRUE(result.error().ends_with(suffix)) << result.error();
    // Strictly greater, so that some cause must stand between the beginning and the suffix; the
    // two checks above would also pass on a text with nothing in between.
    EXPECT_GT(result.error().size(), c.error.size() + suffix.size()) << result.error();
    for (const auto& words : c.mentions) {
      EXPECT_NE(result.error().find(words), std::string::npos) << words << "\n" << result.error();
    }
  } else {
    EXPECT_EQ(result.error(), c.error + suffix);
  }
  EXPECT_EQ(installed_release(), c.new_release_installed ? "1.3.8" : "1.3.7");
  EXPECT_TRUE(fs::exists(bundle_ / "Contents/MacOS/varnel-launcher"));
  EXPECT_TRUE(fs::exists(bundle_ / "Contents/MacOS/kestrove-desk"));
  // With an error code, exists() answers false for a name that is too long instead of throwing.
  std::error_code unnamable;  // the backup of a bundle with a 255-byte name has no valid name
  // Once swapped, the previous release stays as the way back.
  EXPECT_EQ(fs::exists(backup(), unnamable), c.new_release_installed);
  EXPECT_EQ(attempt_files(), std::vector<std::string>{});
  EXPECT_EQ(exits_, 0);
  // Either the engine was stopped for the swap and is running again, or it never stopped.
  const pid_t again = engine_pid();
  EXPECT_GT(again, 0);
  // A new process id shows that the engine was stopped and started again, the same id that it was
  // never touched. Both directions are checked.
  EXPECT_EQ(again != first_engine_, c.engine_stopped);
  EXPECT_TRUE(testing::process_alive(again));
}

// Designated initializers must follow the order of the struct's members, and members left out keep
// their defaults: 1.3.7 stays installed, the engine keeps running and the error is matched
// exactly.
const SwapFailure kSwapFailures[] = {
    {
        .what = "archive without a .app folder",
        .arrange =
            [](UpdateInstallation& t) {
              const fs::path top = t.root_.path() / "no-app";
              // A complete bundle in which only the ".app" ending of the folder is missing.
              lay_out_bundle(top / "VARNEL", "1.3.8", true);
              t.publish(t.pack(top));
            },
        .error = kNoNewBundle,
    },
    {
        .what = "archive that is not gzip",
        .arrange = [](UpdateInstallation& t) { t.publish(testing::noise(1'200'000, 9)); },
        .error = std::string(kUnpackFailed) + ": " + kUnpackNotTarGz,
    },
    {.what = "launcher outside a .app bundle",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           // The path has the inner layout of a bundle, but the folder above Contents is "loose",
           // which does not end in ".app".
           t.executable_ = t.root_.path() / "loose/Contents/MacOS/varnel-launcher";
         },
     .error = kNotPortableBundle},
    {.what = "own executable unknown",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           t.executable_error_ = "executable path unavailable";
         },
     .error = std::string(kBundlePathUnresolved) + ": executable path unavailable"},
    {
        .what = "running bundle cannot be moved aside (backup name too long)",
        .arrange = [](UpdateInstallation& t) { t.publish(t.release_archive()); },
        .error = std::string(kSwapFailedPrefix) + kOldBundleNotSetAside + " (",
        .bundle_name = std::string(251, 'v') + ".app",
        .cause_follows = true,
        .mentions = {"/VARNEL.app -> ", ".app.old): File name too long (os error 36)"},
        .engine_stopped = true,
    },
    {.what = "new bundle cannot be moved in",
     .arrange = [](UpdateInstallation& t) { publish_unmovable_bundle(t); },
     .error = std::string(kSwapFailedPrefix) + kExchangeFailed + " (",
     .cause_follows = true,
     .mentions = {"VARNEL.app): Permission denied (os error 13)"},
     .root_ignores_it = true,
     .engine_stopped = true},
    {.what = "holding folder is read-only",
     .arrange =
         [](UpdateInstallation& t) {
           // Published first; then the folder that holds the bundle loses its write permission, so
           // the staging folder cannot be made there. This is found before the engine is stopped.
           t.publish(t.release_archive());
           ::chmod(t.holding_.c_str(), 0555);
         },
     .error = std::string(kStagingNotMade) + " (",
     .cause_follows = true,
     .mentions = {"/Applications/.kestrove-update-4242-XXXXXX): Permission denied (os error 13)"},
     .root_ignores_it = true},
    {.what = "new instance cannot be started",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           // The swap has succeeded by the time this error arises, so the new release stays
           // installed and the engine is started again.
           t.relaunch_error_ = "No such file or directory (os error 2)";
         },
     .error = std::string(kRelaunchFailed) + " (",
     .cause_follows = true,
     .mentions = {"/Applications/VARNEL.app): No such file or directory (os error 2)"},
     .new_release_installed = true,
     .engine_stopped = true},
    {.what = "new bundle lacks its launcher",
     .arrange =
         [](UpdateInstallation& t) {
           const fs::path top = t.root_.path() / "no-launcher";
           lay_out_bundle(top / "VARNEL.app", "1.3.8", true);
           fs::remove(top / "VARNEL.app/Contents/MacOS/varnel-launcher");
           t.publish(t.pack(top));
         },
     .error = kNewBundleNotRunnable},
    {.what = "new bundle is a link to a bundle",
     .arrange =
         [](UpdateInstallation& t) {
           const fs::path top = t.root_.path() / "linked";
           lay_out_bundle(top / "real", "1.3.8", true);
           // The target is relative and lies inside the archive, so this is not the case of a link
           // leading outside. The bundle is refused because it is itself a link, although it
           // points to a complete one.
           fs::create_directory_symlink("real", top / "VARNEL.app");
           t.publish(t.pack(top));
         },
     .error = kNewBundleNotRunnable},
    {.what = "new bundle is a plain file",
     .arrange =
         [](UpdateInstallation& t) {
           const fs::path top = t.root_.path() / "plain";
           // Noise hardly compresses, so 1,100,000 bytes of it keep the packed archive from being
           // turned down as too small before the bundle is looked at.
           write(top / "VARNEL.app", testing::noise(1'100'000, 6));
           t.publish(t.pack(top));
         },
     .error = kNewBundleNotRunnable},
    {.what = "archive unpacks past the cap",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           // The release is an ordinary one; only the cap is lowered, to 1,000,000 unpacked bytes.
           t.unpack_cap_ = 1'000'000;
         },
     .error = std::string(kUnpackFailed) + ": " + kUnpackTooLarge,
     .cause_follows = true},
    {.what = "archive with a link pointing outside the staging folder",
     .arrange =
         [](UpdateInstallation& t) {
           const fs::path top = t.root_.path() / "escaping";
           lay_out_bundle(top / "VARNEL.app", "1.3.8", true);
           // The link is resolved from Contents: the first two steps up reach the top of the
           // unpacked archive, and the other three leave it.
           fs::create_directory_symlink("../../../../..", top / "VARNEL.app/Contents/up");
           t.publish(t.pack(top));
         },
     .error = std::string(kUnpackFailed) + ": " + kUnpackLinkOutside,
     .cause_follows = true},
    {.what = "exchange refused and the new bundle cannot be moved in",
     .arrange =
         [](UpdateInstallation& t) {
           publish_unmovable_bundle(t);
           // Refusing the exchange forces the way in separate steps: the old bundle is set aside,
           // then the new one is moved in. The second step fails on the bundle's mode, so the old
           // bundle has to be put back, and no backup may remain.
           t.exchange_ = [](const fs::path&, const fs::path&) { return EINVAL; };
         },
     .error = std::string(kSwapFailedPrefix) + kNewBundleNotMovedIn + " (",
     .cause_follows = true,
     .mentions = {"VARNEL.app): Permission denied (os error 13)"},
     .root_ignores_it = true,
     .engine_stopped = true},
    {.what = "new launcher cannot be executed",
     .arrange =
         [](UpdateInstallation& t) {
           t.publish(t.release_archive());
           // Starts the new launcher for real instead of using a preset result; the system refuses
           // to execute the file laid out in the test bundle.
           t.real_relaunch_ = true;
         },
     .error = std::string(kRelaunchFailed) + " (",
     .cause_follows = true,
     .mentions = {"/Applications/VARNEL.app): Exec format error (os error 8)"},
     .new_release_installed = true,
     .engine_stopped = true},
};

INSTANTIATE_TEST_SUITE_P(Update, FailedSwap, ::testing::ValuesIn(kSwapFailures),
                         [](const ::testing::TestParamInfo<SwapFailure>& param_info) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and requires them to be unique, so two texts must differ in more than
                           // spaces and punctuation. "archive that is not gzip" becomes
                           // "archivethatisnotgzip".
                           std::string name;
                           for (const char* c = param_info.param.what; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace varnel
