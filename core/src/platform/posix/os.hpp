#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

// The few system calls whose best form differs between Linux and macOS. Everything else in
// posix/ is plain POSIX; these are defined once per system (os_linux.cpp here), and each
// declaration names the calls a macOS build uses instead.
namespace varnel::platform::os {

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose ends are close-on-exec from the start, so a child started by another thread
// at the same moment cannot inherit them. Linux: pipe2(O_CLOEXEC); macOS: pipe, then
// fcntl(FD_CLOEXEC) on each end.
Result<PipeEnds> cloexec_pipe();

// A close-on-exec Unix stream socket whose writes to a vanished peer fail with EPIPE rather
// than raise SIGPIPE. Linux: socket(SOCK_CLOEXEC), writes through send_without_signal;
// macOS: socket, fcntl(FD_CLOEXEC), setsockopt(SO_NOSIGPIPE).
UniqueFd unix_stream_socket();

// Accepts one pending connection as a close-on-exec, non-blocking socket (invalid when none
// is pending or on error; errno tells). Linux: accept4(SOCK_CLOEXEC | SOCK_NONBLOCK); macOS:
// accept, then fcntl for both flags and setsockopt(SO_NOSIGPIPE).
UniqueFd accept_nonblocking(int listener);

// send() that reports a vanished peer as EPIPE without raising SIGPIPE. Linux: the
// MSG_NOSIGNAL flag; macOS: plain send on a socket made with SO_NOSIGPIPE set.
ssize_t send_without_signal(int fd, const void* data, std::size_t size);

// The user id of the process at the other end of a connected Unix socket. Linux:
// getsockopt(SO_PEERCRED); macOS: getpeereid.
std::optional<uid_t> peer_user(int fd);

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
