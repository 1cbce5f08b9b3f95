#pragma once

#include "base/result.hpp"
#include "platform/large_blocks.hpp"
#include "platform/pipes.hpp"
#include "platform/unique_fd.hpp"

// The system calls whose best form differs between Linux and macOS, for posix/. They are
// defined once per system (os_linux.cpp here); each declaration names the calls a macOS build
// uses instead. Modules use them through platform/sockets.hpp, platform/files.hpp,
// platform/pipes.hpp and platform/large_blocks.hpp.
