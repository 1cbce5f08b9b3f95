/*
 * Creates a folder, or takes over an existing one, and checks what really lies at the path before
 * setting its mode.
 */
#include "base/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace varnel {

Status make_private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  // A failure here shows up again as the error of mkdir below.
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(folder.string() + ": " + os_error_text(errno));
  }
  struct stat info {};
  // lstat does not follow a link, so a link to a folder is refused too.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(folder.string() + ": not a folder");
  }
  if (info.st_uid != ::geteuid()) return fail(folder.string() + ": not this user's folder");
  // An existing folder keeps its old mode through mkdir, so it is narrowed here.
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(folder.string() + ": " + os_error_text(errno));
  }
  return ok_status();
}

}  // namespace varnel
