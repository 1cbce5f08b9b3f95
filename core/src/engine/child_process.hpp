#pragma once

#include <sys/types.h>

#include <mutex>

namespace varnel {

// A started child process that is killed only on request and reaped exactly once, so a
// kill can never reach a later process that got the same process id.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends the uncatchable kill signal unless the process has been reaped already.
  void kill();
  // Blocks until the process has ended, then reaps it. Returns the wait status.
  int wait();

 private:
  const pid_t pid_;
  std::mutex mutex_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace varnel
