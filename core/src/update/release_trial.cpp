/*
 * Decides whether a newly installed release stays or the previous one comes back. The state store
 * is what the processes share: a watcher process starts the new launcher, which judges its own
 * health on a clock thread and commits, while the watcher polls the store for that outcome. Every
 * way back runs through `return_to_previous`, which checks the state again inside `store.change`,
 * so whichever side comes second finds the matter settled. A committed release then passes through
 * a probation in which runs without an orderly end are counted. Within one process, `mutex_`
 * guards the flags and `changed_` wakes those who wait on them.
 */
#include "update/release_trial.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/log.hpp"
#include "platform/process.hpp"
#include "platform/relaunch.hpp"
#include "update/bundle_swap.hpp"
#include "update/update_texts.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wall-clock time, because the trial's deadline is compared with it in another process than the
// one on trial. Durations within one run use the steady clock instead.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// How often the watcher looks at its child and at the state file.
constexpr auto kWatchInterval = 200ms;

void record_return(UpdateState& state, const UpdateTrial& trial, bool by_hand) {
  if (!state.was_taken_back(trial.version)) state.taken_back.push_back(trial.version);
  state.notice = ReturnNotice{trial.version, trial.previous_version, by_hand};
  // Must come last: `at_start` passes a reference into `state.trial` itself, which is gone after
  // this.
  state.trial.reset();
}

}  // namespace

Result<bool> return_to_previous(const UpdateStateStore& store, std::string_view version,
                                const std::string& why, ReturnCause cause,
                                const ReturnEnvironment& environment,
                                const std::function<void()>& before) {
  const bool by_hand = cause == ReturnCause::ByHand;
  std::optional<UpdateTrial> taken;
  std::string failure;
  bool kept = false;
  auto changed = store.change([&](UpdateState& state) {
    if (!state.trial || state.trial->version != version) return false;
    // A copy, because `record_return` empties `state.trial` while the names and paths are still
    // needed afterwards.
    const UpdateTrial trial = *state.trial;
    // The launcher may have committed between the watcher's last look and this lock; a committed
    // release no longer goes back for a failed trial.
    if (cause == ReturnCause::Trial && trial.committed) return false;
    if (cause == ReturnCause::CrashLoop && (!trial.committed || trial.probation_over)) {
      return false;
    }
    environment.reached("return-locked");
    // Checked before `before` runs, so the watcher does not kill its child when there is nothing
    // to return to.
    if (!is_runnable_bundle(trial.previous_bundle, trial.launcher_name)) {
      log::error("update: " + trial.version + " failed (" + why + "), but the previous bundle " +
                 trial.previous_bundle + " is gone; keeping " + trial.version);
      kept = true;
      // Asked by hand, the record stays as it is. After a failed trial or a crash loop it is
      // dropped, or each later start would try the same impossible return again.
      if (by_hand) return false;
      state.trial.reset();
      return true;
    }
    if (before) before();
    if (const int error = environment.exchange(trial.bundle, trial.previous_bundle); error != 0) {
      failure = kReturnExchangeFailedPrefix + platform::os_error_text(error);
      return false;
    }
    environment.reached("return-exchanged");
    // From here on the bundles are exchanged, so `taken` rather than the result of `change` tells
    // the code below what happened.
    taken = trial;
    record_return(state, trial, by_hand);
    return true;
  });
  if (!failure.empty()) {
    log::error("update: returning from " + std::string(version) + " failed: " + failure);
    return fail(failure);
  }
  // An unwritable state is reported ahead of a missing bundle; plain false is left for a state
  // that no longer allowed this return.
  if (!taken) {
    if (!changed) return fail(kUpdateStateUnwritablePrefix + changed.error());
    if (kept) return fail(kPreviousBundleGone);
    return false;
  }
  // The exchange happened even when the state could not be written (a full disk, say): the
  // previous launcher finishes the bookkeeping when it starts and finds itself at the bundle.
  if (!changed)
    log::error("update: the state after the return was not written: " + changed.error());
  environment.reached("return-recorded");
  log::info("update: returned from " + taken->version + " to " + taken->previous_version + " (" +
            why + ")");
  // After the exchange the previous release lies at `taken->bundle`, the path where the failed one
  // was, so that is the path to start.
  const fs::path launcher = platform::bundle_launcher(taken->bundle, taken->launcher_name);
  if (auto started = environment.start_previous(launcher); !started) {
    log::error("update: starting " + taken->previous_version + " again failed: " + started.error());
    return fail(kPreviousNotStartedPrefix + started.error());
  }
  environment.reached("return-started");
  return true;
}

ReleaseTrial::ReleaseTrial(Options options) : options_(std::move(options)) {}

ReleaseTrial::~ReleaseTrial() {
  {
    // Set under the mutex, so the clock thread cannot miss it between testing its condition and
    // going to sleep. The lock is given up before the join, as that thread needs it to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (clock_.joinable()) clock_.join();
}

void ReleaseTrial::at_start() {
  if (!options_.store) return;
  const auto& store = *options_.store;
  // Most starts find no trial: they neither wait for nor create the lock.
  if (!store.load().trial) return;
  const std::string& version = options_.version;
  std::optional<std::string> go_back_because;
  ReturnCause cause = ReturnCause::Trial;
  bool trial = false;
  bool probation = false;
  std::optional<std::string> previous;
  // The change only settles what to do; the return itself waits until it has ended, because
  // `return_to_previous` opens a change of its own.
  auto changed = store.change([&](UpdateState& state) {
    if (!state.trial) return false;
    UpdateTrial& t = *state.trial;
    // A return cut short after the exchange: this is the previous release, at the bundle.
    if (t.previous_version == version && t.version != version && options_.executable &&
        options_.executable->parent_path().parent_path().parent_path() == fs::path(t.bundle)) {
      log::info("update: finishing the return from " + t.version + " to " + version);
      record_return(state, t, false);
      return true;
    }
    if (t.version != version) return false;
    previous = t.previous_version;
    if (!t.committed) {
      // Counted before the health is known: a first start that dies leaves 1 behind, the next one
      // makes it 2, and the release goes back.
      t.starts += 1;
      if (t.starts > 1) {
        go_back_because = "an earlier start ended before it was healthy";
        return true;
      }
      log::info("update: trial of " + version + " started (" +
                std::to_string(options_.trial_time.count()) + " s)");
      trial = true;
      return true;
    }
    if (t.probation_over) return false;
    // A nonzero `open_run` is the mark of a run that did not end in order. It is set by `commit`
    // and by each start in probation, and cleared by `ended_cleanly` or when the probation ends.
    // Three such starts in the probation bring the count to 3 and the release back.
    if (t.open_run != 0) {
      t.abnormal_ends += 1;
      log::warn("update: " + version + " ended abnormally (" + std::to_string(t.abnormal_ends) +
                " of " + std::to_string(kCrashLoopEnds) + ")");
    }
    if (t.abnormal_ends >= kCrashLoopEnds) {
      go_back_because = "it ended abnormally " + std::to_string(t.abnormal_ends) + " times";
      cause = ReturnCause::CrashLoop;
      return true;
    }
    t.open_run = unix_now();
    probation = true;
    return true;
  });
  if (!changed) log::error("update state not written: " + changed.error());
  if (go_back_because) {
    log::error("update: " + version + " failed: " + *go_back_because);
    auto returned =
        return_to_previous(store, version, *go_back_because, cause, options_.environment);
    // When the return did not happen, this launcher runs on without a clock: `trial` and
    // `probation` are both still false, so it counts as decided below.
    if (returned && returned.value()) {
      options_.exit_after_return();
      return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    previous_version_ = previous;
    on_trial_ = trial;
    in_probation_ = probation;
    decided_ = !trial;
  }
  if (trial) options_.environment.reached("trial-started");
  // Started last, so the thread finds its flags already set.
  if (trial || probation) clock_ = std::thread([this] { run_clock(); });
}

void ReleaseTrial::page_loaded() {
  std::lock_guard lock(mutex_);
  // Wakes nobody: the page is looked at only when the trial time is over, in `decide`.
  page_loaded_ = true;
}

void ReleaseTrial::engine_ended() {
  std::lock_guard lock(mutex_);
  engine_ends_ += 1;
  changed_.notify_all();
}

void ReleaseTrial::run_clock() {
  std::unique_lock lock(mutex_);
  if (on_trial_) {
    // Counted from the construction of this object, not from `at_start`.
    const auto deadline = started_ + options_.trial_time;
    // An engine that keeps ending fails the trial at once; everything else is judged at the
    // end of the trial time.
    changed_.wait_until(lock, deadline, [&] { return stopping_ || engine_ends_ >= 3; });
    if (stopping_) return;
    // `decide` and what it calls lock the mutex themselves, so holding it here would block this
    // thread for good. It is taken again to read `in_probation_`, which `commit` may just have
    // set.
    lock.unlock();
    decide();
    lock.lock();
  }
  if (!in_probation_) return;
  // Also counted from construction, so the trial is part of it: after a trial of 60 seconds, 540
  // remain.
  const auto end = started_ + kProbationTime;
  // True means that the object is being destroyed; the probation then stays open, and
  // `ended_cleanly` accounts for the run.
  if (changed_.wait_until(lock, end, [&] { return stopping_; })) return;
  lock.unlock();
  (void)options_.store->change([&](UpdateState& state) {
    if (!state.trial || state.trial->version != options_.version) return false;
    state.trial->probation_over = true;
    state.trial->open_run = 0;
    return true;
  });
  log::info("update: " + options_.version + " passed its probation");
}

void ReleaseTrial::decide() {
  bool page = false;
  int ends = 0;
  {
    std::lock_guard lock(mutex_);
    page = page_loaded_;
    ends = engine_ends_;
  }
  // Asked without the mutex, so the callback may call into this object. A missing callback counts
  // as no engine.
  const bool engine = options_.engine_running && options_.engine_running();
  // Tested first, since an engine that ended three times is probably not running either, and the
  // count says more in the log.
  if (ends >= 3) return fail_trial("its engine ended " + std::to_string(ends) + " times");
  if (!engine) return fail_trial("its engine is not running");
  if (!page) return fail_trial("its page did not load");
  commit();
}

void ReleaseTrial::commit() {
  log::info("update: " + options_.version + " is healthy");
  options_.environment.reached("healthy");
  bool committed = false;
  auto changed = options_.store->change([&](UpdateState& state) {
    // The watcher may have taken the release back in the meantime; the commit then changes
    // nothing.
    if (!state.trial || state.trial->version != options_.version || state.trial->committed) {
      return false;
    }
    // Seeing this, the watcher stops watching. From here only a crash loop or the user can take
    // the release back.
    state.trial->committed = true;
    state.trial->open_run = unix_now();
    committed = true;
    return true;
  });
  if (!changed)
    log::error("update: committing " + options_.version + " failed: " + changed.error());
  if (committed) {
    log::info("update: " + options_.version + " committed");
    options_.environment.reached("committed");
  }
  std::lock_guard lock(mutex_);
  decided_ = true;
  // Lets `run_clock` go on into the probation in the same run; without a commit the thread ends
  // instead.
  in_probation_ = committed;
  changed_.notify_all();
}

void ReleaseTrial::fail_trial(const std::string& why) {
  log::error("update: trial of " + options_.version + " failed: " + why);
  auto returned = return_to_previous(*options_.store, options_.version, why, ReturnCause::Trial,
                                     options_.environment);
  if (returned && returned.value()) {
    options_.exit_after_return();
    return;
  }
  std::lock_guard lock(mutex_);
  // Reached when the release could not be taken back. It keeps running, and those in
  // `wait_decided` must not wait any longer.
  decided_ = true;
  changed_.notify_all();
}

void ReleaseTrial::ended_cleanly() {
  bool probation = false;
  {
    std::lock_guard lock(mutex_);
    probation = in_probation_;
  }
  if (!probation || !options_.store) return;
  const auto ran =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
          .count();
  (void)options_.store->change([&](UpdateState& state) {
    if (!state.trial || state.trial->version != options_.version) return false;
    state.trial->run_seconds += ran;
    state.trial->open_run = 0;
    // Orderly runs add up: 250 seconds and later 400 make 650, which passes the 600 needed,
    // although neither run was long enough for the clock thread to end the probation.
    if (state.trial->run_seconds >= kProbationTime.count()) state.trial->probation_over = true;
    return true;
  });
}

void ReleaseTrial::wait_decided() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return decided_ || stopping_; });
}

std::optional<std::string> ReleaseTrial::previous_version() const {
  if (!options_.store) return std::nullopt;
  // Read afresh, since the watcher or a finished probation may have changed the record. A previous
  // bundle that can no longer run is not offered.
  const UpdateState state = options_.store->load();
  if (!state.trial || state.trial->version != options_.version) return std::nullopt;
  if (!is_runnable_bundle(state.trial->previous_bundle, state.trial->launcher_name)) {
    return std::nullopt;
  }
  return state.trial->previous_version;
}

Status ReleaseTrial::go_back() {
  if (!options_.store) return fail(kNoPreviousVersion);
  log::info("update: going back from " + options_.version + " by hand");
  // ByHand skips the checks on `committed`, so this works during the trial, in the probation and
  // after it, as long as the record is there.
  auto returned = return_to_previous(*options_.store, options_.version, "asked by hand",
                                     ReturnCause::ByHand, options_.environment);
  if (!returned) return fail(returned.error());
  if (!returned.value()) return fail(kNoPreviousVersion);
  options_.exit_after_return();
  return ok_status();
}

std::chrono::seconds effective_trial_time(std::chrono::seconds compiled) {
#if !defined(NDEBUG)
  if (const char* text = std::getenv("VARNEL_UPDATE_TRIAL_SECONDS"); text != nullptr) {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    // The whole text must be a positive number: `5` is taken, while `5s`, `0` and `-5` leave the
    // compiled time.
    if (end != text && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
  }
#endif
  return compiled;
}

int watch_release_trial(const UpdateStateStore& store, const ReturnEnvironment& environment) {
  const UpdateState state = store.load();
  if (!state.trial || state.trial->committed) {
    log::warn("update watcher: no trial recorded; nothing to watch");
    return 0;
  }
  // Kept as a copy, to compare later loads with and to name the release after its record is gone.
  const UpdateTrial trial = *state.trial;
  const fs::path launcher = platform::bundle_launcher(trial.bundle, trial.launcher_name);
  log::info("update watcher: starting " + trial.version + " from " + launcher.string());
  const auto give_back = [&](const std::string& why, const std::function<void()>& before = {}) {
    log::error("update: " + trial.version + " failed: " + why);
    auto returned =
        return_to_previous(store, trial.version, why, ReturnCause::Trial, environment, before);
    // A return that found nothing to take back also ends with 0; only a failed one gives 1.
    return returned ? 0 : 1;
  };
  auto child = platform::spawn_watched(launcher, {});
  if (!child) return give_back("it cannot be started: " + child.error());
  environment.reached("watching");
  for (;;) {
    std::this_thread::sleep_for(kWatchInterval);
    // A child that commits and ends within one interval comes here first. `return_to_previous`
    // then finds the release committed and leaves it.
    if (auto ended = platform::ended_child(child.value())) {
      return give_back(platform::exit_description(trial.launcher_name.c_str(), *ended) +
                       " before it was healthy");
    }
    const UpdateState now = store.load();
    if (!now.trial || now.trial->version != trial.version || now.trial->committed) {
      log::info("update watcher: the trial of " + trial.version + " is decided");
      return 0;
    }
    if (unix_now() > trial.deadline) {
      // The child is killed inside the state change, after the checks, so it cannot commit between
      // the decision and the exchange.
      return give_back("it was not healthy by the end of its trial",
                       [pid = child.value()] { platform::kill_child(pid); });
    }
  }
}

}  // namespace varnel
