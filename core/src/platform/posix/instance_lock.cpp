// The single-instance guard's folder and lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "platform/posix/home_folder.hpp"
#include "platform/posix/instance_parts.hpp"

namespace varnel::platform {
namespace {

bool private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// A lock file the guard may use: a plain file of this user's.
bool our_plain_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// Moves whatever is at `lock_path` out of the way unless it is our plain file: renamed
// within the folder (which is ours, so this works whoever owns the thing) and then removed
// as far as it can be. Serialised by a lock on the folder and checked again under it, so
// two launches repairing at once cannot move the file that one of them has just made and
// locked.
Status clear_lock_path(const std::filesystem::path& folder,
                       const std::filesystem::path& lock_path) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(folder.string() + ": " + os_error_text(errno));
  while (::flock(dir.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(folder.string() + ": " + os_error_text(errno));
  }
  struct stat info {};
  if (::lstat(lock_path.c_str(), &info) != 0 || our_plain_file(info)) return ok_status();
  static std::atomic<unsigned> counter{0};
  auto aside = lock_path;
  aside += ".stale-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (::rename(lock_path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
    return fail(lock_path.string() + ": " + os_error_text(errno));
  }
  std::error_code error;
  std::filesystem::remove_all(aside, error);
  log::warn("single-instance guard: moved aside what was at its lock path" +
            (error ? " (left at " + aside.string() + ": " + error.message() + ")" : ""));
  return ok_status();
}

}  // namespace

namespace instance {

Result<UniqueFd> open_lock_file(const std::filesystem::path& folder,
                                const std::filesystem::path& lock_path) {
  for (int attempt = 0;; ++attempt) {
    // Non-blocking so that a named pipe at the path cannot hold up the open.
    UniqueFd lock(
        ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    const int error = errno;
    struct stat info {};
    if (lock && ::fstat(lock.get(), &info) == 0 && our_plain_file(info)) return lock;
    // Anything the open cannot make a plain file of ours is repaired once: a link (ELOOP,
    // EMLINK), a folder (EISDIR), a socket or device (ENXIO, EOPNOTSUPP), another user's
    // file (EACCES, or opened but not ours).
    if (!lock && error != ELOOP && error != EMLINK && error != EISDIR && error != ENXIO &&
        error != EOPNOTSUPP && error != EACCES && error != EPERM) {
      return fail(lock_path.string() + ": " + os_error_text(error));
    }
    if (attempt == 1) return fail(lock_path.string() + " is not a plain file of this user's");
    lock.reset();
    if (auto cleared = clear_lock_path(folder, lock_path); !cleared) return fail(cleared.error());
  }
}

Result<bool> try_lock(int lock_fd, const std::filesystem::path& lock_path) {
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return fail(lock_path.string() + ": " + os_error_text(errno));
  }
}

}  // namespace instance

Result<std::filesystem::path> private_runtime_folder(const std::string& name) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    const std::filesystem::path folder(runtime);
    if (folder.is_absolute() && private_folder(folder)) return folder;
  }
  // The home folder, which no other user can write to: a shared temporary folder would let
  // another user create our folder's name first and so switch the guard off.
  const auto home = home_folder();
  if (!home) return fail("no home folder for the single-instance guard");
  const auto cache = *home / ".cache";
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(cache.string() + ": " + os_error_text(errno));
  }
  const auto folder = cache / name;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(folder.string() + ": " + os_error_text(errno));
  }
  if (!private_folder(folder)) return fail(folder.string() + " is not private to this user");
  return folder;
}

}  // namespace varnel::platform
