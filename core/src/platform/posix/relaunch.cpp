#include "platform/relaunch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/process.hpp"

extern char** environ;

namespace varnel::platform {

Status start_replacement(InstanceGuard* guard, const std::string& program,
                         const std::vector<std::string>& args) {
  if (guard != nullptr) guard->release();
  auto started = spawn_detached(program, args);
  // No new instance: this one keeps running and stays the only one.
  if (!started && guard != nullptr) guard->retake();
  return started;
}

std::filesystem::path bundle_launcher(const std::filesystem::path& bundle,
                                      const std::filesystem::path& launcher_name) {
  return bundle / "Contents" / "MacOS" / launcher_name;
}

Result<pid_t> spawn_watched(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty;
  sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setsigmask(&attributes, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(POSIX_SPAWN_SETSID)
  flags |= POSIX_SPAWN_SETSID;
#endif
  ::posix_spawnattr_setflags(&attributes, flags);

  const std::string path = program.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(os_error_text(error));
  return pid;
}

std::optional<int> ended_child(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return status;
    if (reaped == 0) return std::nullopt;
    if (errno == EINTR) continue;
    // Not our child (any more): it counts as ended, without a status of its own.
    return 0x7f00;
  }
}

void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
}

}  // namespace varnel::platform
