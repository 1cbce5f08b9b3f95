#pragma once

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

// The system calls of posix/ whose best form differs between Linux and macOS and that only
// posix/ uses. They are defined once per system (os_linux.cpp here); each declaration names
// the calls a macOS build uses instead. Those that modules use too are declared in
// platform/sockets.hpp and platform/files.hpp.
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
