#include "update/leftovers.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace varnel {
namespace {

namespace fs = std::filesystem;

// True for "<prefix><pid>" and "<prefix><pid>-<anything>" owned by this user, where the
// process <pid> is this one or has ended.
bool abandoned(const fs::path& entry, std::string_view prefix) {
  const std::string name = entry.filename().string();
  if (!std::string_view(name).starts_with(prefix)) return false;
  const std::string_view rest = std::string_view(name).substr(prefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (error != std::errc{} || end == rest.data() || pid <= 0) return false;
  if (end != rest.data() + rest.size() && *end != '-') return false;
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0 || info.st_uid != ::getuid()) return false;
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void remove_abandoned(const fs::path& folder, std::string_view prefix) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!abandoned(it->path(), prefix)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace

void remove_update_leftovers(const fs::path& executable, const fs::path& temp_folder) {
  remove_abandoned(temp_folder, kArchiveFolderPrefix);
  const fs::path bundle = executable.parent_path().parent_path().parent_path();
  if (bundle.extension() != ".app" || !bundle.has_parent_path()) return;
  // The previous bundle (<name>.app.old) stays: it is the way back until the next update.
  remove_abandoned(bundle.parent_path(), kStagingPrefix);
}

}  // namespace varnel
