#include "update/apply_update.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "base/exit_cleanup.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/write_all.hpp"
#include "platform/process.hpp"
#include "platform/relaunch.hpp"
#include "platform/unique_fd.hpp"
#include "update/archive_listing.hpp"
#include "update/bundle_version.hpp"
#include "update/leftovers.hpp"
#include "update/manifest.hpp"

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

void remove_quietly(const fs::path& path) {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// A folder of this attempt alone, "<prefix><pid>-XXXXXX": two attempts running at once never
// share one, and leftovers of ended processes are recognised by their name at start-up.
Result<fs::path> make_unique_folder(const fs::path& parent, const std::string& prefix, pid_t pid) {
  std::string name = (parent / (prefix + std::to_string(pid) + "-XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return fail(platform::os_error_text(errno));
  return fs::path(name);
}

// This attempt's files; whatever way the attempt ends, they go.
struct AttemptFiles {
  fs::path archive_folder;
  fs::path staging;
  AttemptFiles() = default;
  AttemptFiles(const AttemptFiles&) = delete;
  AttemptFiles& operator=(const AttemptFiles&) = delete;
  ~AttemptFiles() {
    remove_quietly(staging);
    remove_quietly(archive_folder);
  }
};

// The archive is written into a fresh folder only this user can enter, and the file is
// created exclusively there: in a shared temporary folder a predictable name could be a
// link or a file planted by another user, who could then swap the verified bytes before
// tar reads them.
Result<fs::path> write_archive_file(const ArchiveBytes& archive, const fs::path& folder,
                                    pid_t pid) {
  const fs::path file = folder / (kArchiveFolderPrefix + std::to_string(pid) + ".tar.gz");
  platform::UniqueFd fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(platform::os_error_text(errno));
  for (const auto chunk : archive.chunks()) {
    if (auto written = write_all(fd.get(), chunk); !written) return fail(written.error());
  }
  if (::close(fd.release()) != 0) return fail(platform::os_error_text(errno));
  return file;
}

// What tar said on its standard error, on one line.
std::string tar_complaint(const fs::path& file, int status) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  text = std::string(trim_ascii(text));
  if (text.size() > 500) text = text.substr(0, 500) + "...";
  return text.empty() ? platform::exit_description("tar", status) : text;
}

Status unpack(const ArchiveBytes& archive, const fs::path& archive_file, const fs::path& staging,
              const ApplyEnvironment& environment) {
  if (auto listed = check_archive_listing(archive, environment.unpack_cap); !listed) {
    return fail(std::string(kUnpackFailed) + ": " + listed.error());
  }
  const fs::path complaints = archive_file.parent_path() / "tar-errors.txt";
  // Paths go to tar as the bytes they are, so a folder name that is not UTF-8 still works.
  auto unpacked =
      platform::run_and_wait("/usr/bin/tar", {"xzf", archive_file.string(), "-C", staging.string()},
                             platform::ChildStdio::Inherit, complaints);
  if (!unpacked) return fail(unpacked.error());
  if (!platform::exited_cleanly(unpacked.value())) {
    return fail(std::string(kUnpackFailed) + ": " + tar_complaint(complaints, unpacked.value()));
  }
  return ok_status();
}

// The first entry of the staging folder that is a bundle with a runnable launcher. Entries
// that cannot be read or are not such a bundle are passed over; the listing goes on.
Result<fs::path> find_new_bundle(const fs::path& staging, const fs::path& launcher_name) {
  std::error_code error;
  fs::directory_iterator entries(staging, error);
  if (error) return fail(error_text(error));
  bool any_app = false;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;  // the listing itself failed; what was read so far is all there is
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
      // Undo in one step too: the running bundle stays where it was.
      if (environment.exchange(fresh, bundle) == 0) return fail(error_text(error));
    }
    environment.reached("old-set-aside");
    return ok_status();
  }
  if (!exchange_refused(exchanged)) {
    return fail(kSwapFailedPrefix + platform::os_error_text(exchanged));
  }

  fs::rename(bundle, backup, error);
  if (error) return fail(error_text(error));
  environment.reached("moved-aside");
  fs::rename(fresh, bundle, error);
  if (error) {
    std::string text = kSwapFailedPrefix + error_text(error);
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
  const auto& executable = environment.executable;
  if (!executable) return fail(executable.error());
  std::optional<fs::path> bundle = executable.value();
  for (int level = 0; level < 3 && bundle; ++level) bundle = parent_of(*bundle);
  if (!bundle) return fail(kBundlePathUnresolved);
  if (bundle->extension() != ".app") return fail(kNotPortableBundle);
  const auto holding = parent_of(*bundle);
  if (!holding) return fail(kNoHoldingFolder);
  const fs::path launcher_name = executable.value().filename();

  AttemptFiles files;
  auto archive_folder =
      make_unique_folder(environment.temp_folder, kArchiveFolderPrefix, environment.pid);
  if (!archive_folder) return fail(archive_folder.error());
  files.archive_folder = archive_folder.value();
  auto archive_file = write_archive_file(archive, files.archive_folder, environment.pid);
  if (!archive_file) return fail(archive_file.error());

  auto staging = make_unique_folder(*holding, kStagingPrefix, environment.pid);
  if (!staging) return fail(staging.error());
  files.staging = staging.value();
  ::chmod(files.staging.c_str(), 0755);
  if (auto unpacked = unpack(archive, archive_file.value(), files.staging, environment);
      !unpacked) {
    return unpacked;
  }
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
  remove_quietly(files.archive_folder);
  environment.reached("cleaned");

  log::info("update: bundle replaced at " + bundle->string() + "; relaunching");
  if (auto started = environment.relaunch(*bundle, executable.value()); !started) {
    return fail(started.error());
  }
  environment.reached("relaunched");
  environment.exit_now();
  return ok_status();
}

}  // namespace varnel
