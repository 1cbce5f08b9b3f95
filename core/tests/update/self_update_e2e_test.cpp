#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "test_support.hpp"
#include "update/update_state.hpp"
#include "update/update_texts.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Each test keeps the launchers' update state in a folder of its own and shortens the trial
// of the installed release.
class PrivateUpdateState {
 public:
  explicit PrivateUpdateState(const fs::path& folder) {
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    ::setenv("VARNEL_UPDATE_TRIAL_SECONDS", "1", 1);
  }
  ~PrivateUpdateState() {
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("VARNEL_UPDATE_TRIAL_SECONDS");
  }
  PrivateUpdateState(const PrivateUpdateState&) = delete;
  PrivateUpdateState& operator=(const PrivateUpdateState&) = delete;
};

// A launcher build of 1.3.7 in a bundle updates itself from a local update host to a 1.3.8
// release made by the release script, relaunches, and the new build answers as 1.3.8.
TEST(SelfUpdate, A137BundleInstalls138FromTheUpdateHostAndRelaunches) {
  testing::TempDir root;
  PrivateUpdateState state(root.path() / "state");
  const fs::path bin = testing::bin_dir();
  const fs::path installed = root.path() / "Applications/VARNEL.app";
  testing::lay_out_runner_bundle(installed, bin / "update-runner-1.3.7", "1.3.7");
  testing::lay_out_runner_bundle(root.path() / "release/VARNEL.app", bin / "update-runner-1.3.8",
                                 "1.3.8");
  const auto keys = testing::MinisignKeys::generate(root.path() / "keys");

  const fs::path served = root.path() / "host";
  fs::create_directories(served);
  testing::Helper host(bin / "stand-in-update-host", {"--dir", served.string(), "--port", "0"});
  const std::string listening = host.first_line();
  ASSERT_EQ(listening.rfind("listening on http://127.0.0.1:", 0), 0u) << listening;
  const std::string base = listening.substr(std::string("listening on ").size()) + "/launcher";

  ASSERT_TRUE(testing::run(
      VARNEL_SOURCE_DIR "/scripts/release",
      {"--key", keys.secret_file.string(), "--base-url", base, "--out", served.string(), "--bundle",
       (root.path() / "release/VARNEL.app").string(), "--allow-stand-ins"}));

  const fs::path report = root.path() / "started.txt";
  ::setenv("VARNEL_RUNNER_REPORT", report.c_str(), 1);
  const auto old_run = testing::run_with_input(
      installed / "Contents/MacOS/varnel-launcher",
      {"--manifest-url", base + "/portable-latest.json", "--public-key", keys.public_key},
      "app_version\ncheck_update\ninstall_update\napp_version\n");
  ::unsetenv("VARNEL_RUNNER_REPORT");

  // The old build ends with status 0 right after the swap, without answering install_update.
  ASSERT_NE(old_run.status, -1) << "the old launcher did not end";
  EXPECT_TRUE(WIFEXITED(old_run.status) && WEXITSTATUS(old_run.status) == 0) << old_run.output;
  const auto replies = testing::command_replies(old_run.output);
  ASSERT_EQ(replies.size(), 2u) << old_run.output;
  EXPECT_EQ(replies[0], (nlohmann::json{{"command", "app_version"}, {"result", "1.3.7"}}));
  EXPECT_EQ(replies[1], (nlohmann::json{{"command", "check_update"}, {"result", "1.3.8"}}));

  // The new build was started from the swapped bundle; wait for it to come and go.
  std::string relaunched;
  ASSERT_TRUE(testing::wait_until([&] {
    relaunched = testing::read_file(report);
    return relaunched.find("1.3.8 ") != std::string::npos;
  })) << relaunched;
  const pid_t new_pid = std::stoi(relaunched.substr(relaunched.find("1.3.8 ") + 6));
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(new_pid); }));

  // The previous release stays beside the new one as the way back.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root.path() / "Applications")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"VARNEL.app", "VARNEL.app.old"}));

  const auto new_run =
      testing::run_with_input(installed / "Contents/MacOS/varnel-launcher", {}, "app_version\n");
  const auto answer = testing::command_replies(new_run.output);
  ASSERT_EQ(answer.size(), 1u) << new_run.output;
  EXPECT_EQ(answer[0]["result"], "1.3.8");
}

// A local update host serving a release made by the release script from `release_bundle`.
class PublishedRelease {
 public:
  PublishedRelease(const fs::path& root, const fs::path& release_bundle)
      : keys_(testing::MinisignKeys::generate(root / "keys")),
        served_(root / "host"),
        host_((fs::create_directories(served_), testing::bin_dir() / "stand-in-update-host"),
              {"--dir", served_.string(), "--port", "0"}) {
    const std::string listening = host_.first_line();
    if (listening.rfind("listening on http://127.0.0.1:", 0) != 0) {
      throw std::runtime_error("update host: " + listening);
    }
    base_ = listening.substr(std::string("listening on ").size()) + "/launcher";
    if (!testing::run(
            VARNEL_SOURCE_DIR "/scripts/release",
            {"--key", keys_.secret_file.string(), "--base-url", base_, "--out", served_.string(),
             "--bundle", release_bundle.string(), "--allow-stand-ins"})) {
      throw std::runtime_error("scripts/release failed");
    }
  }
  std::vector<std::string> runner_args() const {
    return {"--manifest-url", base_ + "/portable-latest.json", "--public-key", keys_.public_key};
  }

 private:
  testing::MinisignKeys keys_;
  fs::path served_;
  testing::Helper host_;
  std::string base_;
};

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The new launcher cannot be started: its watcher takes the release back and starts 1.3.7
// again, and the download's progress reached the page's channel.
TEST(SelfUpdate, AReleaseWhoseLauncherCannotBeStartedIsTakenBack) {
  testing::TempDir root;
  PrivateUpdateState state(root.path() / "state");
  const fs::path bin = testing::bin_dir();
  const fs::path installed = root.path() / "Applications/VARNEL.app";
  testing::lay_out_runner_bundle(installed, bin / "update-runner-1.3.7", "1.3.7");
  const fs::path release = root.path() / "release/VARNEL.app";
  testing::lay_out_runner_bundle(release, bin / "update-runner-1.3.8", "1.3.8");
  // Executable, but no program the system can start.
  fs::remove(release / "Contents/MacOS/varnel-launcher");
  std::ofstream(release / "Contents/MacOS/varnel-launcher") << "not a program\n";
  fs::permissions(release / "Contents/MacOS/varnel-launcher", fs::perms::owner_all);
  PublishedRelease published(root.path(), release);

  const fs::path report = root.path() / "started.txt";
  ::setenv("VARNEL_RUNNER_REPORT", report.c_str(), 1);
  const auto run = testing::run_with_input(installed / "Contents/MacOS/varnel-launcher",
                                           published.runner_args(), "install_update\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  EXPECT_TRUE(testing::wait_until([&] {
    const std::string started = testing::read_file(report);
    return started.find("1.3.7", started.find("watcher")) != std::string::npos;
  })) << testing::read_file(report);
  ::unsetenv("VARNEL_RUNNER_REPORT");
  EXPECT_NE(testing::read_file(installed / "Contents/Info.plist").find("1.3.7"), std::string::npos);

  std::optional<nlohmann::json> last_progress;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.value("event", "") == "update-progress") {
      last_progress = parsed["payload"];
    }
  }
  ASSERT_TRUE(last_progress) << run.output;
  EXPECT_EQ((*last_progress)["received"], (*last_progress)["total"]);
  EXPECT_GT((*last_progress)["received"].get<std::uint64_t>(), 1'000'000u);
}

// Killed at any step of the swap, the installation leaves a runnable launcher at the bundle
// path, and the next start clears what the attempt left.
TEST(SelfUpdate, AKillAtEveryStepOfTheSwapLeavesARunnableLauncher) {
  testing::TempDir root;
  PrivateUpdateState state(root.path() / "state");
  const fs::path bin = testing::bin_dir();
  testing::lay_out_runner_bundle(root.path() / "release/VARNEL.app", bin / "update-runner-1.3.8",
                                 "1.3.8");
  PublishedRelease published(root.path(), root.path() / "release/VARNEL.app");
  const fs::path temp = root.path() / "tmp";
  fs::create_directories(temp);
  ::setenv("TMPDIR", temp.c_str(), 1);

  for (const char* step : {"checked", "backup-cleared", "exchanged", "old-set-aside",
                           "trial-recorded", "cleaned", "relaunched"}) {
    SCOPED_TRACE(step);
    const fs::path holding = root.path() / step;
    const fs::path installed = holding / "VARNEL.app";
    testing::lay_out_runner_bundle(installed, bin / "update-runner-1.3.7", "1.3.7");
    const fs::path launcher = installed / "Contents/MacOS/varnel-launcher";

    ::setenv("VARNEL_UPDATE_KILL_AT", step, 1);
    const auto killed =
        testing::run_with_input(launcher, published.runner_args(), "install_update\n");
    ::unsetenv("VARNEL_UPDATE_KILL_AT");
    ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL)
        << killed.status << " " << killed.output;
    // Killed after the relaunch, the new release runs its trial under its watcher: wait until
    // that is decided, so the next start is not a second start of the release on trial.
    const UpdateStateStore store(root.path() / "state/varnel");
    ASSERT_TRUE(testing::wait_until([&] {
      const auto trial = store.load().trial;
      return std::string_view(step) != "relaunched" || !trial || trial->committed;
    }));

    const auto next = testing::run_with_input(launcher, {}, "app_version\n");
    const auto answer = testing::command_replies(next.output);
    ASSERT_EQ(answer.size(), 1u) << next.output;
    const std::string version = answer[0]["result"];
    EXPECT_TRUE(version == "1.3.7" || version == "1.3.8") << version;
    const auto left = entries_of(holding);
    EXPECT_TRUE(left == std::vector<std::string>{"VARNEL.app"} ||
                left == (std::vector<std::string>{"VARNEL.app", "VARNEL.app.old"}))
        << left.size();
  }
  // Only the archive folders of the relaunched instances' own (ended) runs could remain.
  EXPECT_TRUE(testing::wait_until([&] { return fs::is_empty(temp); }));
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace varnel
