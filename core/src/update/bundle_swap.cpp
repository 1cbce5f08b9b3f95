#include "update/bundle_swap.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace varnel {

int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno;
#else
  // The macOS backend does the same with renamex_np(a, b, RENAME_SWAP).
  (void)a;
  (void)b;
  return ENOSYS;
#endif
}

bool is_runnable_bundle(const std::filesystem::path& bundle,
                        const std::filesystem::path& launcher_name) {
  struct stat info {};
  if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  const auto launcher = bundle / "Contents" / "MacOS" / launcher_name;
  if (::lstat(launcher.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return (info.st_mode & 0111) != 0;
}

}  // namespace varnel
