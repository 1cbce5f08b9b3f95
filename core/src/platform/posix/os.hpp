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

// The size of the blocks map_large_block hands out: one huge page on this system.
inline constexpr std::size_t kLargeBlockSize = std::size_t{2} << 20;

// One kLargeBlockSize block of private memory, aligned to its size and backed by a huge page
// where the system offers them, so filling it costs one page fault instead of 512; nullptr
// when there is no memory. Linux: an over-sized anonymous mmap trimmed to alignment, then
// madvise(MADV_HUGEPAGE); macOS: mmap, which the kernel backs with large pages on its own
// (VM_FLAGS_SUPERPAGE_SIZE_2MB is not needed for anonymous memory filled at once).
void* map_large_block();
void unmap_large_block(void* block);

}  // namespace varnel::platform::os
