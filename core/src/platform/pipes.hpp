#pragma once

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

// Pipes for waking a waiting thread, made the way no child process can inherit them.
namespace varnel::platform::os {

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose ends are close-on-exec from the start, so a child started by another thread
// at the same moment cannot inherit them. Linux: pipe2(O_CLOEXEC); macOS: pipe, then
// fcntl(FD_CLOEXEC) on each end.
Result<PipeEnds> cloexec_pipe();

}  // namespace varnel::platform::os
