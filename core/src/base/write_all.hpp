#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace varnel {

// One write of at most `size` bytes, as ::write: the number written, or -1 with errno set.
// Sockets pass platform::send_without_signal, so that a vanished peer is an error, never a
// signal.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

// Writes all of `bytes` to `fd`, going on after short writes and interruptions; fails with
// the system's text of the first error. `call` makes each write (::write when null). On a
// blocking pipe whose reader has gone, ::write gives an error only where SIGPIPE is ignored.
Status write_all(int fd, std::string_view bytes, WriteCall call = nullptr);
Status write_all(int fd, std::span<const unsigned char> bytes, WriteCall call = nullptr);

// The same, waiting for room while the descriptor is full, but never past `deadline`: the
// descriptor is non-blocking for the time of the call (and left as it was), so a reader that
// stopped reading cannot hold the caller. Fails with the text of ETIMEDOUT at the deadline,
// with whatever part of `bytes` was written by then.
Status write_all_before(int fd, std::string_view bytes,
                        std::chrono::steady_clock::time_point deadline, WriteCall call = nullptr);

}  // namespace varnel
