/*
 * Examines a bundle on disk with lstat, so a link is judged as a link instead of being followed to
 * what it points at.
 */
#include "update/bundle_swap.hpp"

#include <sys/stat.h>

namespace varnel {

bool is_runnable_bundle(const std::filesystem::path& bundle,
                        const std::filesystem::path& launcher_name) {
  struct stat info {};
  if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  const auto launcher = bundle / "Contents" / "MacOS" / launcher_name;
  if (::lstat(launcher.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Any one of the three execute bits is enough.
  return (info.st_mode & 0111) != 0;
}

}  // namespace varnel
