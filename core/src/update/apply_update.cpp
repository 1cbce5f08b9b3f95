#include "update/apply_update.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "base/exit_cleanup.hpp"
#include "base/log.hpp"
#include "platform/process.hpp"
#include "update/leftovers.hpp"
#include "update/relaunch.hpp"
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

// Development builds can stop the process with SIGKILL at a named step, to show that every
// instant of the swap leaves a runnable bundle behind.
void kill_at_named_step(std::string_view step) {
#if !defined(NDEBUG)
  const char* wanted = std::getenv("VARNEL_UPDATE_KILL_AT");
  if (wanted != nullptr && step == wanted) ::kill(::getpid(), SIGKILL);
#else
  (void)step;
#endif
}

}  // namespace

ApplyEnvironment launcher_apply_environment(const Result<fs::path>& executable,
                                            std::uint64_t unpack_cap) {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) temp = "/tmp";
  return ApplyEnvironment{
      .executable = executable,
      .temp_folder = temp,
      .pid = ::getpid(),
      .unpack_cap = unpack_cap,
      .relaunch = relaunch_bundle,
      .exit_now =
          [] {
            // Nothing unwinds after this, so what the process would remove on its way out
            // goes now.
            remove_registered_paths();
            ::_exit(0);
          },
      .exchange = exchange_paths,
      .reached = kill_at_named_step,
  };
}

Status apply_update_macos(const ArchiveBytes& archive, const ApplyEnvironment& environment) {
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
  if (auto unpacked = unpack_archive(archive, files.staging, environment.unpack_cap); !unpacked) {
    return unpacked;
  }
  auto fresh = find_new_bundle(files.staging, launcher_name);
  if (!fresh) return fail(fresh.error());
  environment.reached("checked");

  fs::path backup = *bundle;
  backup.replace_extension("app.old");
  remove_quietly(backup);
  environment.reached("backup-cleared");
  if (auto swapped = swap_in(fresh.value(), *bundle, backup, environment); !swapped) {
    return swapped;
  }

  remove_quietly(files.staging);
  remove_quietly(backup);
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
