// The launching side of the single-instance guard: take the guard, or hand the launch over
// to its owner, waiting for an owner that is starting, ending or slow.
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "base/write_all.hpp"
#include "platform/posix/instance_parts.hpp"
#include "platform/sockets.hpp"

namespace varnel::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFirstRetryPause{25};
constexpr std::chrono::milliseconds kLongestRetryPause{250};

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads until end of stream or a line feed, at most `limit` bytes; false on error or excess.
bool read_line(int fd, std::string& out, std::size_t limit) {
  char buffer[256];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) return false;
    if (out.find('\n') != std::string::npos) return true;
  }
}

}  // namespace

namespace instance {

bool hand_over(const std::filesystem::path& socket_path, const LaunchRequest& request) {
  UniqueFd fd = stream_socket(AF_UNIX);
  if (!fd) return false;
  // Before connecting: a full backlog must not block the launch for longer than this.
  set_timeouts(fd.get(), kPeerTimeout);
  if (connect_unix(fd.get(), socket_path) != 0) return false;
  if (!write_all(fd.get(), encode_launch_request(request), send_without_signal)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  return read_line(fd.get(), reply, 64) && reply == kLaunchRequestAck;
}

}  // namespace instance

SingleInstance::Acquired SingleInstance::acquire(const SingleInstanceOptions& options,
                                                 const LaunchRequest& request, Handler on_launch) {
  const auto socket_path = options.folder / (options.name + ".sock");
  const auto lock_path = options.folder / (options.name + ".lock");
  auto opened = instance::open_lock_file(options.folder, lock_path);
  if (!opened) return {Outcome::Failed, nullptr, opened.error()};
  UniqueFd lock = std::move(opened).value();

  auto waiting_since = Clock::now();
  auto pause = kFirstRetryPause;
  for (;;) {
    auto taken = instance::try_lock(lock.get(), lock_path);
    if (!taken) return {Outcome::Failed, nullptr, taken.error()};
    if (taken.value()) {
      auto listener = instance::listen_as_owner(socket_path);
      // Gives up the lock with `lock`, so later launches are not left waiting for us.
      if (!listener) return {Outcome::Failed, nullptr, listener.error()};
      std::unique_ptr<SingleInstance> guard(new SingleInstance(
          socket_path, std::move(lock), std::move(listener).value(), std::move(on_launch)));
      return {Outcome::Primary, std::move(guard), {}};
    }
    if (instance::hand_over(socket_path, request)) return {Outcome::HandedOver, nullptr, {}};
    // The owner is not listening yet (starting) or any more (ending), or is slow: while it
    // lives it holds the lock, and running beside it would break the one-launcher rule.
    if (Clock::now() - waiting_since >= options.wait) {
      if (options.still_waiting && !options.still_waiting()) {
        return {Outcome::GaveUp, nullptr, {}};
      }
      waiting_since = Clock::now();
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestRetryPause);
  }
}

}  // namespace varnel::platform
