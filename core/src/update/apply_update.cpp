#include "update/apply_update.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "base/exit_cleanup.hpp"
#include "base/log.hpp"
#include "platform/process.hpp"
#include "platform/relaunch.hpp"
#include "update/bundle_version.hpp"
#include "update/leftovers.hpp"
#include "update/manifest.hpp"
#include "update/staging_tree.hpp"
#include "update/unpack_archive.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return platform::os_error_text(error.value());
  }
  return error.message();
}

// The folder holding `path`; none for the root or an empty path.
std::optional<fs::path> parent_of(const fs::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

// What a step failed on, for the user and the log: the step, the path, the system's text.
std::string step_failed(const char* step, const std::string& path, const std::string& error) {
  return std::string(step) + " (" + path + "): " + error;
}

std::string moved(const fs::path& from, const fs::path& to) {
  return from.string() + " -> " + to.string();
}

void remove_quietly(const fs::path& path) { remove_tree(path); }

// A folder of this attempt alone, "<prefix><pid>-XXXXXX": two attempts running at once never
// share one, and leftovers of ended processes are recognised by their name at start-up.
Result<fs::path> make_unique_folder(const fs::path& parent, const std::string& prefix, pid_t pid) {
  const std::string pattern = (parent / (prefix + std::to_string(pid) + "-XXXXXX")).string();
  std::string name = pattern;
  if (::mkdtemp(name.data()) == nullptr) {
    return fail(step_failed(kStagingNotMade, pattern, platform::os_error_text(errno)));
  }
  return fs::path(name);
}

// This attempt's staging folder; whatever way the attempt ends, it goes.
struct AttemptFiles {
  fs::path staging;
  AttemptFiles() = default;
  AttemptFiles(const AttemptFiles&) = delete;
  AttemptFiles& operator=(const AttemptFiles&) = delete;
  ~AttemptFiles() { remove_quietly(staging); }
};

// The first entry of the staging folder that is a bundle with a runnable launcher. Entries
// that cannot be examined or are not such a bundle are passed over; a listing that fails
// says so, even half-way.
Result<fs::path> find_new_bundle(const fs::path& staging, const fs::path& launcher_name) {
  std::error_code error;
  const auto listing_failed = [&] {
    return fail(step_failed(kStagingNotListed, staging.string(), error_text(error)));
  };
  fs::directory_iterator entries(staging, error);
  if (error) return listing_failed();
  bool any_app = false;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return listing_failed();
    const fs::path candidate = entries->path();
    if (candidate.extension() != ".app") continue;
    any_app = true;
    if (is_runnable_bundle(candidate, launcher_name)) return candidate;
  }
  return fail(any_app ? kNewBundleNotRunnable : kNoNewBundle);
}

bool exchange_refused(int error) { return error == EINVAL || error == ENOSYS || error == EXDEV; }

// Puts `fresh` at `bundle` and the running bundle at `backup`. At every instant a runnable
// bundle is at `bundle` where the file system can exchange two paths in one step; elsewhere
// the two renames leave a short gap and roll back when the second fails.
Status swap_in(const fs::path& fresh, const fs::path& bundle, const fs::path& backup,
               const ApplyEnvironment& environment) {
  std::error_code error;
  const int exchanged = environment.exchange(fresh, bundle);
  if (exchanged == 0) {
    environment.reached("exchanged");
    // The old bundle now sits where the new one was unpacked; set it aside as the backup.
    fs::rename(fresh, backup, error);
    if (error) {
      // Undo in one step too: the running bundle stays where it was. Should the undo fail,
      // the new bundle is installed and the old one goes with the staging folder.
      if (environment.exchange(fresh, bundle) == 0) {
        return fail(kSwapFailedPrefix +
                    step_failed(kOldBundleNotSetAside, moved(fresh, backup), error_text(error)));
      }
    }
    environment.reached("old-set-aside");
    return ok_status();
  }
  if (!exchange_refused(exchanged)) {
    return fail(kSwapFailedPrefix + step_failed(kExchangeFailed, moved(fresh, bundle),
                                                platform::os_error_text(exchanged)));
  }

  fs::rename(bundle, backup, error);
  if (error) {
    return fail(step_failed(kBundleNotSetAside, moved(bundle, backup), error_text(error)));
  }
  environment.reached("moved-aside");
  fs::rename(fresh, bundle, error);
  if (error) {
    std::string text = kSwapFailedPrefix +
                       step_failed(kNewBundleNotMovedIn, moved(fresh, bundle), error_text(error));
    std::error_code back;
    fs::rename(backup, bundle, back);
    if (back) text += kOldBundleLeftAtPrefix + backup.string() + ")";
    return fail(text);
  }
  environment.reached("moved-in");
  return ok_status();
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The new bundle's own version must be the announced one and newer than the running one, so
// a genuine older release announced as newer is never installed. A bundle without a version
// in its Info.plist is judged by the announcement alone.
Status check_bundle_version(const fs::path& fresh, const ApplyRequest& request) {
  const auto own = bundle_short_version_of(fresh);
  if (!own || request.version.empty()) return ok_status();
  if (version_gt(*own, request.version) || version_gt(request.version, *own)) {
    return fail(kBundleVersionNotAnnounced + *own);
  }
  if (!request.running_version.empty() && !version_gt(*own, request.running_version)) {
    return fail(kBundleVersionNotNewer + *own);
  }
  return ok_status();
}

// Records the installed release's trial, replacing whatever trial an earlier update left: the
// previous bundle is now the running one's.
void record_trial(const ApplyEnvironment& environment, const ApplyRequest& request,
                  const fs::path& bundle, const fs::path& backup, const fs::path& launcher_name) {
  if (!environment.state || request.version.empty()) return;
  const auto margin = std::chrono::seconds(10);
  auto recorded = environment.state->change([&](UpdateState& state) {
    state.trial = UpdateTrial{
        .version = request.version,
        .previous_version = request.running_version,
        .bundle = bundle.string(),
        .previous_bundle = backup.string(),
        .launcher_name = launcher_name.string(),
        .deadline = unix_now() + 2 * environment.trial_time.count() + margin.count(),
    };
    state.notice.reset();
    return true;
  });
  if (!recorded) {
    // Without a record the new release runs as an update did before trials existed.
    log::error("update: the trial of " + request.version +
               " was not recorded: " + recorded.error());
  }
}

}  // namespace

void kill_at_named_step(std::string_view step) {
#if !defined(NDEBUG)
  const char* wanted = std::getenv("VARNEL_UPDATE_KILL_AT");
  if (wanted != nullptr && step == wanted) ::kill(::getpid(), SIGKILL);
#else
  (void)step;
#endif
}

ApplyEnvironment launcher_apply_environment(const Result<fs::path>& executable,
                                            std::uint64_t unpack_cap,
                                            platform::InstanceGuard* guard,
                                            std::optional<UpdateStateStore> state,
                                            std::chrono::seconds trial_time) {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) temp = "/tmp";
  return ApplyEnvironment{
      .executable = executable,
      .temp_folder = temp,
      .pid = ::getpid(),
      .unpack_cap = unpack_cap,
      // The previous bundle's launcher, known to run, watches the new one's start; without a
      // recorded trial the new launcher is started directly.
      .relaunch = [guard, state](const fs::path& bundle, const fs::path& launcher) -> Status {
        fs::path backup = bundle;
        backup.replace_extension("app.old");
        const fs::path name = launcher.filename();
        const auto trial = state ? state->load().trial : std::nullopt;
        const bool on_trial = trial && !trial->committed && is_runnable_bundle(backup, name);
        if (on_trial) {
          return platform::start_replacement(
              guard, platform::bundle_launcher(backup, name).string(), {kWatchTrialArgument});
        }
        return platform::start_replacement(guard, platform::bundle_launcher(bundle, name).string(),
                                           {});
      },
      .exit_now =
          [] {
            // Nothing unwinds after this, so what the process would remove on its way out
            // goes now.
            remove_registered_paths();
            ::_exit(0);
          },
      .exchange = exchange_paths,
      .reached = kill_at_named_step,
      .state = std::move(state),
      .trial_time = trial_time,
  };
}

Status apply_update_macos(const ArchiveBytes& archive, const ApplyEnvironment& environment,
                          const ApplyRequest& request) {
  return apply_update_macos(
      [&](const fs::path& staging, const fs::path&) {
        return unpack_archive(archive, staging, environment.unpack_cap);
      },
      environment, request);
}

Status apply_update_macos(const StageNewBundle& stage, const ApplyEnvironment& environment,
                          const ApplyRequest& request) {
  const auto& executable = environment.executable;
  if (!executable) return fail(std::string(kBundlePathUnresolved) + ": " + executable.error());
  std::optional<fs::path> bundle = executable.value();
  for (int level = 0; level < 3 && bundle; ++level) bundle = parent_of(*bundle);
  if (!bundle) return fail(kBundlePathUnresolved);
  if (bundle->extension() != ".app") return fail(kNotPortableBundle);
  const auto holding = parent_of(*bundle);
  if (!holding) return fail(kNoHoldingFolder);
  const fs::path launcher_name = executable.value().filename();

  AttemptFiles files;
  auto staging = make_unique_folder(*holding, kStagingPrefix, environment.pid);
  if (!staging) return fail(staging.error());
  files.staging = staging.value();
  ::chmod(files.staging.c_str(), 0755);
  if (auto staged = stage(files.staging, *bundle); !staged) return staged;
  auto fresh = find_new_bundle(files.staging, launcher_name);
  if (!fresh) return fail(fresh.error());
  if (auto version = check_bundle_version(fresh.value(), request); !version) {
    log::error("update: refused: " + version.error());
    return version;
  }
  environment.reached("checked");

  if (request.before_swap) request.before_swap();
  fs::path backup = *bundle;
  backup.replace_extension("app.old");
  // The way back of the last committed update gives way to the running release.
  remove_quietly(backup);
  environment.reached("backup-cleared");
  if (auto swapped = swap_in(fresh.value(), *bundle, backup, environment); !swapped) {
    return swapped;
  }

  record_trial(environment, request, *bundle, backup, launcher_name);
  environment.reached("trial-recorded");
  remove_quietly(files.staging);
  environment.reached("cleaned");

  log::info("update: bundle replaced at " + bundle->string() + "; relaunching");
  if (auto started = environment.relaunch(*bundle, executable.value()); !started) {
    return fail(step_failed(kRelaunchFailed, bundle->string(), started.error()));
  }
  environment.reached("relaunched");
  environment.exit_now();
  return ok_status();
}

}  // namespace varnel
