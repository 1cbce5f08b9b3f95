#include "update/apply_update.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
#include "platform/unique_fd.hpp"
#include "update/archive_listing.hpp"
#include "update/leftovers.hpp"
#include "update/relaunch.hpp"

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
  environment.reached("checked");

  fs::path backup = *bundle;
  backup.replace_extension("app.old");
  remove_quietly(backup);
  environment.reached("backup-cleared");
  if (auto swapped = swap_in(fresh.value(), *bundle, backup, environment); !swapped) {
    return swapped;
  }

  remove_quietly(files.staging);
  remove_quietly(files.archive_folder);
  remove_quietly(backup);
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
