#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/unique_fd.hpp"

// Sockets made the same way everywhere: close-on-exec from the start, and a write to a peer
// that has gone fails with EPIPE instead of raising SIGPIPE. Each call's form differs between
// Linux and macOS; posix/os_linux.cpp defines the Linux one and docs/macos.md names the
// macOS counterparts.
namespace varnel::platform {

// A stream socket of `family` (AF_UNIX, AF_INET); invalid on error, errno tells.
UniqueFd stream_socket(int family);

// Accepts one pending connection as a close-on-exec, non-blocking socket (invalid when none
// is pending or on error; errno tells).
UniqueFd accept_nonblocking(int listener);

// send() that reports a vanished peer as EPIPE without raising SIGPIPE; a WriteCall for
// write_all.
ssize_t send_without_signal(int fd, const void* data, std::size_t size);

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> peer_user(int fd);

// Binds `fd` to, or connects it with, the Unix socket at `path`, whatever the path's length:
// a path longer than the address can hold is reached through a descriptor of its folder.
// 0, or -1 with errno set.
int bind_unix(int fd, const std::filesystem::path& path);
int connect_unix(int fd, const std::filesystem::path& path);

}  // namespace varnel::platform
