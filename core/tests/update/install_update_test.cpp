/*
 * Runs whole installations over a laid-out 1.3.7 bundle: a test publishes a manifest and an
 * archive, sometimes a delta, calls install(), then checks the files on disk, the engine process
 * and the requests made. The tests share the fixture's fields, setting some as inputs (download
 * cap, exchange function, step hook) and reading others as results (request counts, exits,
 * progress). Order matters: the signed comment is set before publish(), while damage to published
 * bytes comes after it. Loops whose cases install a release lay out a new 1.3.7 bundle first, so
 * that one case's result cannot satisfy the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "delta_writer.hpp"
#include "engine/spawn_engine.hpp"
#include "platform/relaunch.hpp"
#include "platform/single_instance.hpp"
#include "test_support.hpp"
#include "update/delta_package.hpp"
#include "update/install_update.hpp"
#include "update/leftovers.hpp"
#include "update/signature.hpp"
#include "update_fixtures.hpp"
#include "update_installation.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using testing::kEngineSuffix;
using testing::lay_out_bundle;
using testing::read_file;
using testing::UpdateInstallation;
using testing::write;

TEST_F(UpdateInstallation, SwapsTheBundleCleansUpRelaunchesAndEnds) {
  publish(release_archive());
  // This marker would survive if the old bundle were merged into an existing backup folder instead
  // of replacing it.
  write(backup() / "Contents/left-by-an-earlier-run", "x");

  const auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed_release(), "1.3.8");
  EXPECT_EQ(read_file(executable_), "launcher 1.3.8");
  // The running release is kept as the way back, in place of what an earlier run left.
  EXPECT_TRUE(is_runnable_bundle(backup(), "varnel-launcher"));
  EXPECT_FALSE(fs::exists(backup() / "Contents/left-by-an-earlier-run"));
  EXPECT_EQ(attempt_files(), std::vector<std::string>{});
  // Comparing the whole list checks the path and also that the relaunch was asked for exactly
  // once.
  EXPECT_EQ(relaunched_, std::vector<fs::path>{bundle_});
  EXPECT_EQ(relaunched_executable_, executable_);
  EXPECT_EQ(exits_, 1);
  // The engine was stopped for the swap and, the update having worked, not started again.
  EXPECT_EQ(engine_pid(), 0);
  // Looked up by the pid from before the installation, and polled, because the end of a process
  // can show a little after install() returns.
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(first_engine_); }));
}

TEST_F(UpdateInstallation, ADeltaFromTheInstalledVersionIsAllThatIsFetched) {
  publish(release_archive());
  publish_delta();
  ASSERT_TRUE(install());
  EXPECT_EQ(installed_release(), "1.3.8");
  EXPECT_EQ(read_file(executable_), "launcher 1.3.8");
  // Equal bytes show that the engine in the new bundle is complete, not merely present.
  EXPECT_EQ(testing::read_file(bundle_ / "Contents/MacOS/kestrove-desk"),
            testing::read_file(testing::stand_in_engine()));
  // Without these two counts a silent fallback to the full archive would pass every check above.
  EXPECT_EQ(delta_requests_, 1);
  EXPECT_EQ(archive_requests_, 0);
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(attempt_files().empty());
}

// Whatever is wrong with the delta, the same installation goes on with the full archive.
TEST_F(UpdateInstallation, ADeltaThatCannotBeUsedFallsBackToTheFullArchive) {
  // Counts back from the end because the payload follows the index there: 3 changes the third-last
  // byte. XOR with a non-zero value is sure to change the byte. from_end must lie between 1 and
  // the size.
  const auto payload_byte = [](std::string& delta, std::size_t from_end) {
    delta[delta.size() - from_end] = static_cast<char>(delta[delta.size() - from_end] ^ 0x5A);
  };
  // Swaps the index for one with false digests and keeps the payload, so the delta still has a
  // readable layout and only its list of files is untrue.
  const auto spoil_index = [](std::string& delta) {
    auto layout = read_delta_layout(
        {reinterpret_cast<const unsigned char*>(delta.data()), delta.size()}, delta.size());
    auto index = nlohmann::json::parse(
        delta.substr(layout.value().index_offset, layout.value().index_length));
    // 64 hex digits have the form of a SHA-256 digest, so the entry is refused for its value and
    // not for its shape.
    for (auto& file : index["files"]) file["sha256"] = std::string(64, 'a');
    // The head is built anew because dump() may give the index another length than before. The
    // payload is cut out with the old offsets before the assignment replaces the string.
    delta = delta_head(index.dump()) + delta.substr(layout.value().payload_offset);
  };
  // delta_requests is the number of delta downloads expected: 1 where the fault shows after
  // fetching, 0 where the manifest already tells that the delta starts from another version.
  struct Case {
    const char* what;
    std::function<void(UpdateInstallation&)> arrange;
    int delta_requests;
  };
  const Case cases[] = {
      {"a damaged patch",
       [&](UpdateInstallation& t) {
         t.publish_delta("1.3.7", "1.3.8", [&](std::string& d) { payload_byte(d, 3); });
       },
       1},
      {"a list that does not match the tree",
       [&](UpdateInstallation& t) { t.publish_delta("1.3.7", "1.3.8", spoil_index); }, 1},
      {"an installed file the user changed",
       [](UpdateInstallation& t) {
         t.publish_delta();
         std::ofstream(t.bundle_ / "Contents/MacOS/kestrove-desk", std::ios::app) << "edited";
       },
       1},
      {"a delta from another version", [](UpdateInstallation& t) { t.publish_delta("1.3.6"); }, 0},
      {"a delta signed by another key",
       [](UpdateInstallation& t) {
         testing::TempDir folder;
         const auto other = testing::MinisignKeys::generate(folder.path());
         t.publish_delta("1.3.7", "1.3.8", nullptr, &other);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh 1.3.7 bundle (the engine may run from the last one, so its file is replaced,
    // never overwritten).
    fs::remove_all(bundle_);
    lay_out_bundle(bundle_, "1.3.7", false);
    fs::remove_all(backup());
    // The counts add up over installations; without the reset the second case would see two
    // archive requests.
    archive_requests_ = delta_requests_ = 0;
    publish(release_archive());
    // Comes after the new bundle and publish(): the cases add a delta to what is published, and
    // one of them edits the engine file just laid out.
    c.arrange(*this);
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed_release(), "1.3.8");
    EXPECT_EQ(delta_requests_, c.delta_requests);
    EXPECT_EQ(archive_requests_, 1);
    EXPECT_TRUE(attempt_files().empty());
  }
}

// A launcher killed while it builds the new bundle from a delta leaves the installed one as
// it was; the next start clears the attempt's folder.
TEST_F(UpdateInstallation, AKillWhileTheDeltaIsAppliedLeavesTheInstalledBundle) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the installation forked from this threaded test starts threads of its own, "
                  "which ThreadSanitizer cannot follow";
#endif
  publish(release_archive());
  publish_delta();
  // Set before the fork so that the child inherits it. SIGKILL cannot be caught, so no destructor
  // or clean-up code runs in the child, as in a real kill. The parent does not install in this
  // test, so the hook cannot end the test process.
  reached_ = [](std::string_view step) {
    if (step == "delta-files-written") ::kill(::getpid(), SIGKILL);
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child gets to _exit(3) only if install() returns, which means the step was not reached;
  // the parent's signal check then fails and prints the status. _exit also keeps the child from
  // running the rest of the test program.
  if (child == 0) {
    (void)install();
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(installed_release(), "1.3.7");
  EXPECT_EQ(read_file(executable_), "launcher 1.3.7");
  // There must be something left here, or the check after the clean-up would prove nothing.
  EXPECT_FALSE(attempt_files().empty());
  // waitpid has reaped the child by now, so its pid no longer names a process and its attempt
  // counts as ended.
  remove_update_leftovers(executable_, temp_);
  EXPECT_TRUE(attempt_files().empty());
}

TEST_F(UpdateInstallation, NothingNewerOrNothingForThisPlatformInstallsNothing) {
  const std::string archive = release_archive();
  // The installed version is 1.3.7, so these are the same version, the same with a "v" in front,
  // and an older one. Each gives success with a null value, not an error.
  for (const char* version : {"1.3.7", "v1.3.7", "1.3.6"}) {
    SCOPED_TRACE(version);
    publish(archive, version);
    const auto result = install();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result.value().is_null());
  }
  {
    // Now the version is newer but the signature for this platform is null, so there is still
    // nothing to install. The block releases mutex_ before install() asks for the manifest.
    std::lock_guard lock(mutex_);
    auto manifest = nlohmann::json::parse(manifest_);
    manifest["version"] = "1.3.8";
    manifest["macSignature"] = nullptr;
    manifest_ = manifest.dump();
  }
  const auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result.value().is_null());
  // The count is not reset in this test, so zero covers all four installations.
  EXPECT_EQ(archive_requests_, 0);
  EXPECT_EQ(engine_pid(), first_engine_);
  EXPECT_EQ(installed_release(), "1.3.7");
}

TEST_F(UpdateInstallation, RefusedDownloadsLeaveEngineAndBundleAlone) {
  const std::string archive = release_archive();
  const auto other = testing::MinisignKeys::generate(root_.path() / "other-key");
  // error is a part of the expected message, so a case need not spell out details such as the text
  // around a parse error.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"signed with another key", [&] { publish(archive, "1.3.8", &other); }, kSignatureRejected},
      {"digest of another archive",
       [&] {
         // The manifest is published with the digest of the intact archive; then one bit in the
         // middle changes. The length stays the same, so only the digest can tell.
         publish(archive);
         std::lock_guard lock(mutex_);
         archive_[archive_.size() / 2] ^= 0x20;
       },
       kDigestMismatch},
      {"archive too short",
       [&] {
         // The shortened archive no longer matches its digest either, so expecting the size error
         // also fixes which of the two is reported.
         publish(archive);
         std::lock_guard lock(mutex_);
         archive_.resize(999'999);
       },
       kArchiveTooSmall},
      {"manifest is an error page",
       [&] {
         // Replaces the manifest alone; parsing fails before the archive left from the previous
         // case matters.
         std::lock_guard lock(mutex_);
         manifest_ = "<html>Bad Gateway</html>";
       },
       "parse error at line 1, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const auto result = install();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    // The suffix about the engine belongs to failures after it was stopped; here the same process
    // must still be running.
    EXPECT_EQ(result.error().find(kEngineSuffix), std::string::npos);
    EXPECT_EQ(engine_pid(), first_engine_);
    EXPECT_TRUE(testing::process_alive(first_engine_));
    EXPECT_EQ(installed_release(), "1.3.7");
    EXPECT_EQ(attempt_files(), std::vector<std::string>{});
  }
}

TEST_F(UpdateInstallation, RefusesOversizedDownloadsAndSignedVersionsOtherThanTheManifests) {
  const std::string archive = release_archive();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"announced length over the cap",
       [&] {
         // The cap is one byte below the archive's size, the smallest excess there can be.
         publish(archive);
         download_cap_ = archive.size() - 1;
       },
       kArchiveTooLarge},
      {"received bytes over the cap, no length announced",
       [&] {
         // Without an announced length there is nothing to compare up front, so the cap has to act
         // on the bytes as they arrive.
         publish(archive);
         chunked_ = true;
         download_cap_ = archive.size() - 1;
       },
       kArchiveTooLarge},
      {"signed as an older version",
       [&] {
         // Must be set before publish(), which signs with it. The signature is valid, but names
         // 1.3.6 where the manifest offers 1.3.8.
         trusted_comment_ = "VARNEL 1.3.6 version:1.3.6";
         publish(archive);
       },
       kSignedVersionMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(engine_pid(), first_engine_);
    EXPECT_EQ(installed_release(), "1.3.7");
    EXPECT_EQ(attempt_files(), std::vector<std::string>{});
    // Puts the defaults back, so that a small cap from one case does not refuse the next archive
    // for the wrong reason.
    download_cap_ = std::uint64_t{1} << 30;
    chunked_ = false;
    trusted_comment_ = "VARNEL test release";
  }
}

TEST_F(UpdateInstallation, ASignedVersionThatMatchesInstallsAndProgressEndsAtTheWholeBody) {
  const std::string archive = release_archive();
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with Content-Length" : "chunked");
    fs::remove_all(bundle_);
    lay_out_bundle(bundle_, "1.3.7", false);
    progress_.clear();
    chunked_ = !announced;
    trusted_comment_ = "VARNEL 1.3.8 version:1.3.8";
    publish(archive);
    const auto result = install();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(installed_release(), "1.3.8");
    ASSERT_FALSE(progress_.empty());
    // A chunked body announces no length, so the total stays unknown up to the last report.
    const auto expected_total =
        announced ? std::optional<std::uint64_t>(archive.size()) : std::nullopt;
    EXPECT_EQ(progress_.back(), std::make_pair(std::uint64_t{archive.size()}, expected_total));
    // Starts at 1 to compare each report with the one before it; equal neighbours are allowed, a
    // step back is not.
    for (std::size_t i = 1; i < progress_.size(); ++i) {
      EXPECT_LE(progress_[i - 1].first, progress_[i].first);
    }
  }
}

// A second installation while one runs is refused at once and touches none of its files.
TEST_F(UpdateInstallation, ASecondInstallationWhileOneRunsIsRefused) {
  publish(release_archive());
  std::mutex gate;
  std::condition_variable changed;
  bool downloading = false;
  bool go_on = false;
  // Holds the first installation in the middle of its download. The wait releases gate while it
  // sleeps, so the main thread can see downloading and later set go_on.
  on_archive_request_ = [&] {
    std::unique_lock lock(gate);
    downloading = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go_on; });
  };
  // Written by the other thread and read only after join(), so it needs no lock.
  std::optional<CommandResult> first;
  std::thread running([&] { first = install(); });
  {
    std::unique_lock lock(gate);
    // Waiting on the flag, not just the notification, also works when the request arrived before
    // this line.
    changed.wait(lock, [&] { return downloading; });
  }
  // Has to return without waiting for the first: go_on is set below, so a call that queued up
  // would hang the test.
  const auto second = install();
  {
    std::lock_guard lock(gate);
    go_on = true;
    changed.notify_all();
  }
  // Joined before the assertions, because a failing ASSERT returns at once and destroying a
  // joinable thread ends the program.
  running.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kInstallRunning);
  ASSERT_TRUE(first && *first) << first->error();
  EXPECT_EQ(installed_release(), "1.3.8");
  EXPECT_EQ(archive_requests_, 1);
  EXPECT_EQ(exits_, 1);
}

// Ways the swap still succeeds: where the file system cannot exchange two paths, and with
// entries beside the new bundle that cannot be examined.
TEST_F(UpdateInstallation, InstallsWithTheTwoRenameFallbackAndPastUnreadableEntries) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"exchange refused",
       [&] {
         publish(release_archive());
         // The replacement reports failure as an errno value, here the one for a call the system
         // does not have.
         exchange_ = [](const fs::path&, const fs::path&) { return ENOSYS; };
       }},
      {"entries that cannot be examined before the bundle",
       [&] {
         const fs::path top = root_.path() / "loops";
         lay_out_bundle(top / "VARNEL.app", "1.3.8", true);
         // A link to itself: looking inside these ends in "too many levels of links".
         for (const char* name : {"A.app", "B.app", "C.app", "D.app", "E.app"}) {
           fs::create_directories(top / name);
           // The link's target is relative to the folder holding it, so A.app/Contents points to
           // A.app/Contents.
           fs::create_directory_symlink("Contents", top / name / "Contents");
         }
         publish(pack(top));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh 1.3.7 bundle (new files: the engine may still be running from the old ones).
    fs::remove_all(bundle_);
    lay_out_bundle(bundle_, "1.3.7", false);
    exits_ = 0;
    c.arrange();
    const auto result = install();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(installed_release(), "1.3.8");
    EXPECT_TRUE(is_runnable_bundle(bundle_, "varnel-launcher"));
    EXPECT_TRUE(is_runnable_bundle(backup(), "varnel-launcher"));
    EXPECT_EQ(attempt_files(), std::vector<std::string>{});
    EXPECT_EQ(exits_, 1);
    // Gives the next case the real exchange again.
    exchange_ = exchange_paths;
  }
}

// When neither the new bundle nor the old one can be put back at the bundle path, no engine
// can start from there, and the answer says so instead of promising a running engine.
TEST_F(UpdateInstallation, BothRenamesFailingNamesTheBackupAndPromisesNoEngine) {
  publish(release_archive());
  exchange_ = [](const fs::path&, const fs::path&) { return EINVAL; };
  // Once the running bundle is aside, a folder takes its place that neither rename replaces.
  reached_ = [this](std::string_view step) {
    // This step lies between the two renames. The file makes the folder non-empty, and a rename
    // does not replace a non-empty folder.
    if (step == "moved-aside") write(bundle_ / "in-the-way", "x");
  };
  const auto result = install();
  ASSERT_FALSE(result);
  const std::string& error = result.error();
  // rfind with position 0 looks only at the start, so this is a test for the prefix.
  EXPECT_EQ(error.rfind(std::string(kSwapFailedPrefix) + kNewBundleNotMovedIn + " (", 0), 0u)
      << error;
  EXPECT_NE(error.find(std::string(kOldBundleLeftAtPrefix) + backup().string() + ")"),
            std::string::npos)
      << error;
  EXPECT_TRUE(error.ends_with(kEngineNotRestartedSuffix)) << error;
  EXPECT_EQ(error.find(kEngineSuffix), std::string::npos) << error;
  EXPECT_EQ(engine_pid(), 0);
  // The old release must still be whole in the backup, since nothing runnable is left at the
  // bundle path.
  EXPECT_EQ(read_file(backup() / "Contents/Resources/release.txt"), "1.3.7");
  EXPECT_EQ(exits_, 0);
}

// When the new instance cannot be started, this launcher stays the one instance: a later
// launch hands over to it instead of running beside it.
TEST_F(UpdateInstallation, AFailedRelaunchTakesTheSingleInstanceGuardBack) {
  const platform::SingleInstanceOptions options{.folder = root_.path() / "guard",
                                                .name = "com.example.update-test"};
  fs::create_directories(options.folder);
  ::chmod(options.folder.c_str(), 0700);
  // Atomic because the callback may run on another thread than the check below.
  std::atomic<int> handed_over{0};
  auto owner = platform::SingleInstance::acquire(
      options, {}, [&](const platform::LaunchRequest&) { ++handed_over; });
  ASSERT_EQ(owner.outcome, platform::SingleInstance::Outcome::Primary);
  // A plain pointer: owner keeps the guard and has to outlive the installation.
  guard_ = owner.guard.get();

  publish(release_archive());
  real_relaunch_ = true;  // the new "launcher" is a text file: it cannot be executed
  const auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string(kRelaunchFailed) + " (" + bundle_.string() +
                                "): Exec format error (os error 8)" + kEngineSuffix);

  // Had the guard not been taken back, this second instance would become the primary one itself.
  const auto second = platform::SingleInstance::acquire(
      {.folder = options.folder, .name = options.name, .wait = std::chrono::milliseconds(5000)},
      {.args = {"--second"}, .cwd = "/"}, [](const platform::LaunchRequest&) {});
  EXPECT_EQ(second.outcome, platform::SingleInstance::Outcome::HandedOver) << second.detail;
  EXPECT_TRUE(testing::wait_until([&] { return handed_over == 1; }));
}

// What earlier attempts left is removed at start-up; attempts of running processes, and the
// previous bundle, are kept.
TEST_F(UpdateInstallation, StartUpRemovesTheLeftoversOfEndedAttempts) {
  pid_t ended = ::fork();
  // The child ends at once and is reaped below, which gives a pid that did exist but no longer
  // names a process.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  int status = 0;
  ::waitpid(ended, &status, 0);
  const std::string dead = std::to_string(ended);
  const std::string alive = "1";  // init runs as long as the machine does
  // Folder names carry the pid of their process, with or without a suffix after it, and lie both
  // beside the bundle and in the temporary folder; all three forms must go.
  write(holding_ / (".kestrove-update-" + dead + "-aB3dEf") / "VARNEL.app/Contents/x", "x");
  write(holding_ / (".kestrove-update-" + dead) / "x", "x");
  write(temp_ / ("kestrove-update-" + dead + "-Zz9yXw") / ("kestrove-update-" + dead + ".tar.gz"),
        "x");
  write(holding_ / (".kestrove-update-" + alive + "-running") / "x", "x");
  write(holding_ / "unrelated.txt", "x");
  write(backup() / "Contents/MacOS/varnel-launcher", "old");

  // The previous bundle is the way back: it stays.
  remove_update_leftovers(executable_, temp_);
  EXPECT_TRUE(fs::exists(backup()));
  EXPECT_EQ(attempt_files(), std::vector<std::string>{".kestrove-update-1-running"});
  EXPECT_TRUE(fs::exists(holding_ / "unrelated.txt"));
  EXPECT_EQ(installed_release(), "1.3.7");
}

}  // namespace
}  // namespace varnel
