/*
 * Picks and creates the launcher's per-user state folder, and provides an exclusive file lock and
 * a whole-file replacement that shows readers either the old or the new content. These calls share
 * no state and report failure through their result. The replacement takes no lock itself, so
 * callers that read, change and write back must hold one around all three steps.
 */
#include "platform/state_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/private_folder.hpp"
#include "base/write_all.hpp"
#include "platform/posix/home_folder.hpp"
#include "platform/process.hpp"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

// Creates one level only, so parents must come first; an existing folder keeps its mode.
Status make_folder(const fs::path& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    return fail(folder.string() + ": " + os_error_text(errno));
  }
  return ok_status();
}

}  // namespace

Result<fs::path> private_state_folder(const std::string& name) {
  fs::path base;
  // A relative value counts as unset: with home /home/u and name x the result is
  // /home/u/.local/state/x.
  if (const char* state = std::getenv("XDG_STATE_HOME");
      state != nullptr && fs::path(state).is_absolute()) {
    base = state;
  } else {
    const auto folder = home_folder();
    if (!folder) return fail("no home folder for the launcher's state");
    base = *folder / ".local";
    if (auto made = make_folder(base, 0700); !made) return fail(made.error());
    base /= "state";
  }
  if (auto made = make_folder(base, 0700); !made) return fail(made.error());
  const fs::path folder = base / name;
  if (auto made = make_private_folder(folder); !made) return fail(made.error());
  return folder;
}

Result<UniqueFd> lock_exclusively(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(path.string() + ": " + os_error_text(errno));
  // Blocks until the holder lets go; a signal merely restarts the wait.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(path.string() + ": " + os_error_text(errno));
  }
  return fd;
}

Status replace_file_atomically(const fs::path& path, const std::string& bytes) {
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string temp = path.string() + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return fail(path.string() + ": " + os_error_text(errno));
  const auto discard = [&](int error) {
    ::unlink(temp.c_str());
    return fail(path.string() + ": " + os_error_text(error));
  };
  ::fchmod(fd.get(), 0600);
  if (auto written = write_all(fd.get(), bytes); !written) {
    ::unlink(temp.c_str());
    return fail(path.string() + ": " + written.error());
  }
  // Contents reach the disk before the rename, so a crash cannot leave the name on unwritten data.
  if (::fsync(fd.get()) != 0) return discard(errno);
  if (::close(fd.release()) != 0) return discard(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(errno);
  // Syncing the folder makes the rename itself durable; failure here is ignored since the new file
  // is already in place.
  UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return ok_status();
}

}  // namespace varnel::platform
