#include "update/apply_update.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/log.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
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

Status write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return ok_status();
}

// The archive is written into a fresh folder only this user can enter, and the file is
// created exclusively there: in a shared temporary folder a predictable name could be a
// link or a file planted by another user, who could then swap the verified bytes before
// tar reads them.
struct ArchiveFile {
  fs::path folder;
  fs::path file;
};

Result<ArchiveFile> write_archive_file(const ArchiveBytes& archive, const fs::path& temp_folder,
                                       pid_t pid) {
  const std::string tag = "kestrove-update-" + std::to_string(pid);
  std::string folder_template = (temp_folder / (tag + "-XXXXXX")).string();
  if (::mkdtemp(folder_template.data()) == nullptr) return fail(platform::os_error_text(errno));
  ArchiveFile paths{folder_template, fs::path(folder_template) / (tag + ".tar.gz")};

  platform::UniqueFd fd(
      ::open(paths.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(platform::os_error_text(errno));
  for (const auto chunk : archive.chunks()) {
    if (auto written = write_all(fd.get(), chunk); !written) return fail(written.error());
  }
  if (::close(fd.release()) != 0) return fail(platform::os_error_text(errno));
  return paths;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

ApplyEnvironment launcher_apply_environment() {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) temp = "/tmp";
  return ApplyEnvironment{
      .executable = [] { return platform::current_executable(); },
      .temp_folder = temp,
      .pid = ::getpid(),
      .relaunch = relaunch_bundle,
      .exit_now = [] { ::_exit(0); },
  };
}

Status apply_update_macos(const ArchiveBytes& archive, const ApplyEnvironment& environment) {
  auto executable = environment.executable();
  if (!executable) return fail(executable.error());
  std::optional<fs::path> bundle = executable.value();
  for (int level = 0; level < 3 && bundle; ++level) bundle = parent_of(*bundle);
  if (!bundle) return fail(kBundlePathUnresolved);
  if (bundle->extension() != ".app") return fail(kNotPortableBundle);
  const auto holding = parent_of(*bundle);
  if (!holding) return fail(kNoHoldingFolder);

  auto archive_file = write_archive_file(archive, environment.temp_folder, environment.pid);
  if (!archive_file) return fail(archive_file.error());

  const fs::path staging = *holding / (".kestrove-update-" + std::to_string(environment.pid));
  remove_quietly(staging);
  std::error_code error;
  fs::create_directories(staging, error);
  if (error) return fail(error_text(error));

  // Paths go to tar as the bytes they are, so a folder name that is not UTF-8 still works.
  auto unpacked = platform::run_and_wait(
      "/usr/bin/tar", {"xzf", archive_file.value().file.string(), "-C", staging.string()},
      platform::ChildStdio::Inherit);
  if (!unpacked) return fail(unpacked.error());
  if (!platform::exited_cleanly(unpacked.value())) return fail(kUnpackFailed);

  std::optional<fs::path> fresh;
  fs::directory_iterator entries(staging, error);
  if (error) return fail(error_text(error));
  // An entry that cannot be read ends the listing early rather than failing the update.
  for (std::error_code skipped; entries != fs::directory_iterator(); entries.increment(skipped)) {
    if (skipped) break;
    if (entries->path().extension() == ".app") {
      fresh = entries->path();
      break;
    }
  }
  if (!fresh) return fail(kNoNewBundle);

  fs::path backup = *bundle;
  backup.replace_extension("app.old");
  remove_quietly(backup);
  fs::rename(*bundle, backup, error);
  if (error) return fail(error_text(error));
  fs::rename(*fresh, *bundle, error);
  if (error) {
    std::error_code ignored;
    fs::rename(backup, *bundle, ignored);
    return fail(kSwapFailedPrefix + error_text(error));
  }

  remove_quietly(staging);
  remove_quietly(archive_file.value().folder);
  remove_quietly(backup);

  log::info("update: bundle replaced at " + bundle->string() + "; relaunching");
  if (auto started = environment.relaunch(*bundle, executable.value()); !started) {
    return fail(started.error());
  }
  environment.exit_now();
  return ok_status();
}

}  // namespace varnel
