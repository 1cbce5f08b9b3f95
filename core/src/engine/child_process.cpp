#include "engine/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace varnel {

void ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (!reaped_) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
  // Wait without reaping first, so kill() is never blocked behind a long wait.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == -1 &&
         errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  if (!reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
    status_ = status;
    reaped_ = true;
  }
  return status_;
}

}  // namespace varnel
