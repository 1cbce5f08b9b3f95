#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "update/update_state.hpp"

namespace varnel {

// A release that ends abnormally this often within its first probation time of running,
// after it passed its trial, is taken back.
inline constexpr int kCrashLoopEnds = 3;
inline constexpr std::chrono::seconds kProbationTime{600};

// What a return to the previous release needs from its surroundings.
struct ReturnEnvironment {
  // Swaps two paths in one step (0 or the errno).
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
  // Starts the launcher at this path as the new instance (giving up this process's guard).
  std::function<Status(const std::filesystem::path& launcher)> start_previous;
  // Called at each step boundary with the step's name (the kill seam of development builds).
  std::function<void(std::string_view step)> reached = [](std::string_view) {};
};

enum class ReturnCause {
  Trial,      // the release failed its trial (only an uncommitted release goes back)
  CrashLoop,  // the committed release keeps ending abnormally in its probation
  ByHand,     // the user asked
};

// Takes the release on trial (or, by hand or for a crash loop, the committed one) back:
// under the state lock, and only while the state still names `version` as installed, the
// bundles are exchanged back in one step, the release is marked as taken back with a notice
// for the previous launcher, and that launcher is started. True when the previous launcher
// was started (the caller ends now); false when there was nothing to take back, or the
// previous bundle is gone (the installed one is kept then, and the trial ends); a failure
// when the exchange failed (nothing changed). `before` runs under the lock right before the
// exchange (the watcher ends its child there).
Result<bool> return_to_previous(const UpdateStateStore& store, std::string_view version,
                                const std::string& why, ReturnCause cause,
                                const ReturnEnvironment& environment,
                                const std::function<void()>& before = {});

// The trial of the running launcher: at start it settles what the state file says about this
// release, then it watches the release's health until the trial time has passed.
class ReleaseTrial {
 public:
  struct Options {
    std::optional<UpdateStateStore> store;
    std::string version;
    // The running launcher's executable, as started.
    std::optional<std::filesystem::path> executable;
    std::chrono::seconds trial_time{60};
    ReturnEnvironment environment;
    // True while an engine started by this launcher runs.
    std::function<bool()> engine_running;
    // Ends this process after a return started the previous launcher.
    std::function<void()> exit_after_return;
  };

  explicit ReleaseTrial(Options options);
  ReleaseTrial(const ReleaseTrial&) = delete;
  ReleaseTrial& operator=(const ReleaseTrial&) = delete;
  ~ReleaseTrial();

  // At start-up, before the engine starts: finishes a return that was cut short, counts this
  // start of a release on trial (a second start means the first ended unhealthy: the release
  // goes back at once), counts an abnormal end of a committed release in its probation (the
  // third one takes it back), and starts the trial's clock. Ends the process through
  // exit_after_return when it started the previous launcher.
  void at_start();

  void page_loaded();
  void engine_ended();
  // Called on an orderly end: the run's time counts toward the probation.
  void ended_cleanly();
  // Waits until this release's trial is decided (at once when there is none).
  void wait_decided();

  // The release kept as the way back, when there is one.
  std::optional<std::string> previous_version() const;
  // Takes this release back by hand; returns only when it could not.
  Status go_back();

  const std::optional<UpdateStateStore>& store() const { return options_.store; }

 private:
  void run_clock();
  void fail_trial(const std::string& why);
  void commit();
  void decide();

  Options options_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool on_trial_ = false;
  bool in_probation_ = false;
  bool decided_ = true;
  bool stopping_ = false;
  bool page_loaded_ = false;
  int engine_ends_ = 0;
  std::optional<std::string> previous_version_;
  std::thread clock_;
};

// The trial time the build compiled in; development builds take VARNEL_UPDATE_TRIAL_SECONDS
// from the environment instead when it is set, so tests can shorten it per case.
std::chrono::seconds effective_trial_time(std::chrono::seconds compiled);

// The watcher of a freshly installed release, run as a process of its own from the previous
// bundle's launcher: starts the new launcher as its child and takes the release back when the
// child ends before the trial is committed, or when the trial's deadline passes. Returns the
// process's exit status.
int watch_release_trial(const UpdateStateStore& store, const ReturnEnvironment& environment);

}  // namespace varnel
