/*
 * Pushes a whole byte range into a descriptor through one shared loop. write_all runs the loop
 * without a deadline; write_all_before makes the descriptor non-blocking, runs the loop with a
 * deadline and then puts the old flags back. Bytes written before an error stay written, so a
 * failed call may leave a partial message behind.
 */
#include "base/write_all.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;

// The one write loop. Without a deadline a full descriptor is an error (EAGAIN); with one,
// the loop waits for room until then.
Status write_loop(int fd, std::string_view bytes, const Clock::time_point* deadline,
                  WriteCall call) {
  if (call == nullptr) call = &::write;
  while (!bytes.empty()) {
    const ssize_t written = call(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (deadline == nullptr || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return fail(os_error_text(errno));
    }
    // Rounds up, so that 0.4 ms left becomes a wait of 1 ms; rounding down would give 0 and report
    // the timeout early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return fail(os_error_text(ETIMEDOUT));
    // The result of poll is not needed: after room, a timeout or a signal, the loop tries the
    // write again and learns the state from that.
    pollfd room{fd, POLLOUT, 0};
    (void)::poll(&room, 1, static_cast<int>(left.count()));
  }
  return ok_status();
}

}  // namespace

Status write_all(int fd, std::string_view bytes, WriteCall call) {
  return write_loop(fd, bytes, nullptr, call);
}

Status write_all(int fd, std::span<const unsigned char> bytes, WriteCall call) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   call);
}

Status write_all_before(int fd, std::string_view bytes, Clock::time_point deadline,
                        WriteCall call) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(os_error_text(errno));
  const bool blocking = (flags & O_NONBLOCK) == 0;
  if (blocking && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(os_error_text(errno));
  Status result = write_loop(fd, bytes, &deadline, call);
  // O_NONBLOCK belongs to the open file description, so duplicates of fd see it too until the
  // flags are restored here.
  if (blocking) (void)::fcntl(fd, F_SETFL, flags);
  return result;
}

}  // namespace varnel
