#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "test_support.hpp"
#include "update/bundle_swap.hpp"
#include "update/update_state.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the scope of a test; the processes the test starts, and
// theirs, inherit it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// The processes the runners reported ("<version> <pid>" lines), in order of their starts.
std::vector<std::pair<std::string, pid_t>> started(const fs::path& report) {
  std::vector<std::pair<std::string, pid_t>> list;
  std::istringstream lines(testing::read_file(report));
  std::string version;
  pid_t pid = 0;
  while (lines >> version >> pid) list.emplace_back(version, pid);
  return list;
}

bool all_ended(const fs::path& report) {
  for (const auto& [version, pid] : started(report)) {
    if (testing::process_alive(pid)) return false;
  }
  return true;
}

std::string bundle_version(const fs::path& bundle) {
  const std::string plist = testing::read_file(bundle / "Contents/Info.plist");
  const auto at = plist.find("<string>") + 8;
  return plist.substr(at, plist.find("</string>") - at);
}

// An installed 1.3.7 and a published 1.3.8 release, with a private state folder, a short
// trial and a report of every runner started.
class ReleaseTrialTest : public ::testing::Test {
 protected:
  void publish(const std::function<void(const fs::path& release)>& spoil = {}) {
    const fs::path bin = testing::bin_dir();
    testing::lay_out_runner_bundle(installed_, bin / "update-runner-1.3.7", "1.3.7");
    const fs::path release = root_.path() / "release/VARNEL.app";
    testing::lay_out_runner_bundle(release, bin / "update-runner-1.3.8", "1.3.8");
    if (spoil) spoil(release);
    keys_.emplace(testing::MinisignKeys::generate(root_.path() / "keys"));
    const fs::path served = root_.path() / "host";
    fs::create_directories(served);
    host_.emplace(bin / "stand-in-update-host",
                  std::vector<std::string>{"--dir", served.string(), "--port", "0"});
    const std::string listening = host_->first_line();
    ASSERT_EQ(listening.rfind("listening on http://127.0.0.1:", 0), 0u) << listening;
    base_ = listening.substr(std::string("listening on ").size()) + "/launcher";
    ASSERT_TRUE(testing::run(VARNEL_SOURCE_DIR "/scripts/release",
                             {"--key", keys_->secret_file.string(), "--base-url", base_, "--out",
                              served.string(), "--bundle", release.string(), "--allow-stand-ins"}));
  }

  std::vector<std::string> update_args() const {
    return {"--manifest-url", base_ + "/portable-latest.json", "--public-key", keys_->public_key};
  }

  // Runs the installed launcher with `input`, with the update host configured.
  testing::Finished run_installed(const std::string& input) {
    return testing::run_with_input(launcher(), update_args(), input);
  }

  fs::path launcher() const { return installed_ / "Contents/MacOS/varnel-launcher"; }
  fs::path previous() const { return root_.path() / "Applications/VARNEL.app.old"; }

  // Installs 1.3.8 from the running 1.3.7 and waits until `launchers` launchers (the
  // installing one included) have started and every one of them has ended.
  void install_and_settle(std::size_t launchers) {
    const auto old_run = run_installed("install_update\n");
    ASSERT_TRUE(WIFEXITED(old_run.status) && WEXITSTATUS(old_run.status) == 0) << old_run.output;
    ASSERT_TRUE(testing::wait_until([&] {
      return versions_started().size() >= launchers && all_ended(report_) && settled();
    })) << testing::read_file(report_);
  }

  // No launcher is on trial, or the one on trial has been decided.
  bool settled() const {
    const UpdateState state = store_.load();
    return !state.trial || state.trial->committed;
  }

  std::vector<std::string> versions_started() const {
    std::vector<std::string> versions;
    for (const auto& [version, pid] : started(report_)) {
      if (version != "watcher") versions.push_back(version);
    }
    return versions;
  }

  testing::TempDir root_;
  fs::path installed_ = root_.path() / "Applications/VARNEL.app";
  fs::path report_ = root_.path() / "started.txt";
  ScopedEnv state_home_{"XDG_STATE_HOME", (root_.path() / "state").string()};
  ScopedEnv trial_time_{"VARNEL_UPDATE_TRIAL_SECONDS", "1"};
  ScopedEnv reported_{"VARNEL_RUNNER_REPORT", report_.string()};
  UpdateStateStore store_{root_.path() / "state/varnel"};
  std::optional<testing::MinisignKeys> keys_;
  std::optional<testing::Helper> host_;
  std::string base_;
};

// A release that runs, starts its engine and loads its page for the trial time is committed;
// the previous bundle stays as the way back, and going back by hand returns to it for good.
TEST_F(ReleaseTrialTest, AHealthyReleaseIsCommittedAndCanBeTakenBackByHand) {
  publish();
  install_and_settle(2);
  EXPECT_EQ(versions_started(), (std::vector<std::string>{"1.3.7", "1.3.8"}));
  EXPECT_EQ(bundle_version(installed_), "1.3.8");
  EXPECT_EQ(bundle_version(previous()), "1.3.7");
  const UpdateState committed = store_.load();
  ASSERT_TRUE(committed.trial);
  EXPECT_TRUE(committed.trial->committed);
  EXPECT_EQ(committed.trial->previous_version, "1.3.7");

  const auto status = run_installed("update_status\ngo_back_update\n");
  const auto replies = testing::command_replies(status.output);
  ASSERT_GE(replies.size(), 1u) << status.output;
  EXPECT_EQ(replies[0]["result"]["previous"], "1.3.7");
  ASSERT_TRUE(
      testing::wait_until([&] { return all_ended(report_) && versions_started().size() == 4; }));
  EXPECT_EQ(versions_started(), (std::vector<std::string>{"1.3.7", "1.3.8", "1.3.8", "1.3.7"}));
  EXPECT_EQ(bundle_version(installed_), "1.3.7");
  EXPECT_EQ(bundle_version(previous()), "1.3.8");

  // The previous launcher tells the page once; the silent flow leaves 1.3.8 alone from now.
  const auto back =
      run_installed("update_status\nupdate_status\ninstall_update {\"mode\":\"silent\"}\n");
  const auto answers = testing::command_replies(back.output);
  ASSERT_EQ(answers.size(), 3u) << back.output;
  EXPECT_EQ(answers[0]["result"]["notice"],
            (nlohmann::json{{"from", "1.3.8"}, {"to", "1.3.7"}, {"byHand", true}}));
  EXPECT_EQ(answers[0]["result"]["takenBack"], (nlohmann::json{"1.3.8"}));
  EXPECT_EQ(answers[1]["result"]["notice"], nullptr);
  EXPECT_EQ(answers[2]["result"], nullptr);
  EXPECT_EQ(bundle_version(installed_), "1.3.7");
}

// Each way a release can fail its trial takes it back to 1.3.7, which starts again and tells
// the page; the silent flow never installs 1.3.8 again.
TEST_F(ReleaseTrialTest, AReleaseThatFailsItsTrialIsTakenBack) {
  struct Case {
    const char* name;
    const char* behaviour;
    bool engine_exits;
  };
  for (const Case& c :
       {Case{"launcher exits at once", "1.3.8:exit", false}, Case{"engine exits at once", "", true},
        Case{"page never loads", "1.3.8:no-page", false}}) {
    SCOPED_TRACE(c.name);
    ScopedEnv behaviour("VARNEL_RUNNER_BEHAVIOUR", c.behaviour);
    std::error_code ignored;
    for (const char* folder : {"Applications", "release", "host", "keys", "state"}) {
      fs::remove_all(root_.path() / folder, ignored);
    }
    fs::remove(report_, ignored);
    host_.reset();
    publish([&](const fs::path& release) {
      if (!c.engine_exits) return;
      const fs::path engine = release / "Contents/MacOS/kestrove-desk";
      fs::remove(engine);
      std::ofstream(engine) << "#!/bin/sh\nexit 0\n";
      fs::permissions(engine, fs::perms::owner_all);
    });
    install_and_settle(3);

    EXPECT_EQ(bundle_version(installed_), "1.3.7");
    EXPECT_EQ(bundle_version(previous()), "1.3.8");
    const auto versions = versions_started();
    EXPECT_EQ(versions, (std::vector<std::string>{"1.3.7", "1.3.8", "1.3.7"}));

    const auto back = run_installed("update_status\ninstall_update {\"mode\":\"silent\"}\n");
    const auto answers = testing::command_replies(back.output);
    ASSERT_EQ(answers.size(), 2u) << back.output;
    EXPECT_EQ(answers[0]["result"]["notice"],
              (nlohmann::json{{"from", "1.3.8"}, {"to", "1.3.7"}, {"byHand", false}}));
    EXPECT_EQ(answers[1]["result"], nullptr);
    EXPECT_EQ(bundle_version(installed_), "1.3.7");
  }
}

// A release that passed its trial but then crashes at every start goes back after its third
// abnormal end.
TEST_F(ReleaseTrialTest, ACrashLoopAfterTheTrialTakesTheReleaseBack) {
  ScopedEnv behaviour("VARNEL_RUNNER_BEHAVIOUR", "1.3.8:crash-committed");
  publish();
  install_and_settle(2);
  ASSERT_EQ(bundle_version(installed_), "1.3.8");
  for (int crash = 1; crash <= 3; ++crash) {
    const auto run = testing::run_with_input(launcher(), {}, "");
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << crash;
  }
  const auto fourth = testing::run_with_input(launcher(), {}, "");
  EXPECT_TRUE(WIFEXITED(fourth.status) && WEXITSTATUS(fourth.status) == 0);
  ASSERT_TRUE(testing::wait_until([&] {
    const auto versions = versions_started();
    return all_ended(report_) && !versions.empty() && versions.back() == "1.3.7";
  })) << testing::read_file(report_);
  EXPECT_EQ(bundle_version(installed_), "1.3.7");
  EXPECT_TRUE(store_.load().was_taken_back("1.3.8"));
}

// Killed at any step of the trial or of the return, the installation leaves a runnable
// launcher at the bundle path, and the next start settles the state.
TEST_F(ReleaseTrialTest, AKillAtEveryStepOfTheTrialAndTheReturnLeavesARunnableLauncher) {
  struct Case {
    const char* step;
    const char* behaviour;
    bool watcher;  // whether a watcher was started before the kill
  };
  for (const Case& c :
       {Case{"trial-recorded", "", false}, Case{"relaunched", "", true}, Case{"watching", "", true},
        Case{"trial-started", "", true}, Case{"healthy", "", true}, Case{"committed", "", true},
        Case{"return-locked", "1.3.8:exit", true}, Case{"return-exchanged", "1.3.8:exit", true},
        Case{"return-recorded", "1.3.8:exit", true}, Case{"return-started", "1.3.8:exit", true}}) {
    SCOPED_TRACE(c.step);
    std::error_code ignored;
    for (const char* folder : {"Applications", "release", "host", "keys", "state"}) {
      fs::remove_all(root_.path() / folder, ignored);
    }
    fs::remove(report_, ignored);
    host_.reset();
    publish();
    {
      ScopedEnv behaviour("VARNEL_RUNNER_BEHAVIOUR", c.behaviour);
      ScopedEnv kill_at("VARNEL_UPDATE_KILL_AT", c.step);
      (void)run_installed("install_update\n");
      // Whichever process reached the step was killed there; the rest run to their end. A
      // healthy release whose watcher runs is waited for until its trial is decided.
      ASSERT_TRUE(testing::wait_until([&] {
        const auto list = started(report_);
        const bool watcher_seen = std::any_of(list.begin(), list.end(),
                                              [](const auto& p) { return p.first == "watcher"; });
        const auto trial = store_.load().trial;
        const bool undecided = c.watcher && std::string(c.behaviour).empty() && trial &&
                               !trial->committed && bundle_version(installed_) == trial->version;
        return (watcher_seen || !c.watcher) && all_ended(report_) && !undecided;
      })) << testing::read_file(report_);
    }
    ASSERT_TRUE(is_runnable_bundle(installed_, "varnel-launcher"));
    // The next start finds a consistent state and runs whichever release the bundle holds.
    const auto next = testing::run_with_input(launcher(), {}, "app_version\n");
    const auto answer = testing::command_replies(next.output);
    ASSERT_EQ(answer.size(), 1u) << next.output;
    EXPECT_EQ(answer[0]["result"], bundle_version(installed_));
    ASSERT_TRUE(testing::wait_until([&] { return all_ended(report_) && settled(); }))
        << testing::read_file(report_);
    const UpdateState state = store_.load();
    if (state.trial) {
      EXPECT_EQ(state.trial->version, bundle_version(installed_));
    }
  }
}

// A corrupt state file is no trial: the launcher starts, keeps both bundles, and the next
// update writes a sound file again.
TEST_F(ReleaseTrialTest, ACorruptStateFileCountsAsNoTrial) {
  publish();
  fs::create_directories(store_.folder());
  std::ofstream(store_.file()) << "{\"trial\": {\"version\": 7";
  const auto run = run_installed("app_version\n");
  const auto answer = testing::command_replies(run.output);
  ASSERT_EQ(answer.size(), 1u) << run.output;
  EXPECT_EQ(answer[0]["result"], "1.3.7");
  install_and_settle(3);
  EXPECT_EQ(bundle_version(installed_), "1.3.8");
  ASSERT_TRUE(store_.load().trial);
  EXPECT_TRUE(store_.load().trial->committed);
}

}  // namespace
}  // namespace varnel
