/*
 * Runs a single-threaded poll loop over a listening socket, a stop descriptor and the accepted
 * connections. Each round handles the stop signal first, then the known connections, then new
 * arrivals. Bytes collect per connection and go to the callback, whose verdict keeps the
 * connection, closes it or ends the whole loop.
 */
#include "platform/connection_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "base/os_error.hpp"
#include "platform/sockets.hpp"
#include "platform/unique_fd.hpp"

namespace varnel::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  UniqueFd fd;
  std::string received;
  std::optional<Clock::time_point> deadline;
};

// Reads what is there; false when the peer is gone or failed.
bool read_available(Connection& connection, bool& ended) {
  char buffer[16384];
  // Reads until the socket would block, so the descriptor has to be non-blocking or this would
  // stall every other connection.
  for (;;) {
    const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      connection.received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      // The end of the stream still counts as success, so the callback sees the final bytes.
      ended = true;
      return true;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Milliseconds until the soonest connection deadline; -1 when there is none.
int poll_timeout(const std::deque<Connection>& connections) {
  std::optional<Clock::time_point> soonest;
  for (const auto& connection : connections) {
    if (connection.deadline && (!soonest || *connection.deadline < *soonest))
      soonest = connection.deadline;
  }
  if (!soonest) return -1;
  // Rounding up keeps poll from waking just before the deadline and spinning: 0.4 ms left waits 1
  // ms. A passed deadline gives 0, and the 60-second cap merely causes an extra round.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*soonest - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

}  // namespace

Status serve_connections(int listener, const ConnectionServerOptions& options,
                         const ConnectionBytes& on_bytes) {
  const int flags = ::fcntl(listener, F_GETFL);
  // The accept loop below runs until nothing is pending; on a blocking listener its last call
  // would hang.
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(os_error_text(errno));
  }
  std::deque<Connection> connections;
  std::vector<pollfd> watched;
  for (;;) {
    watched.clear();
    watched.push_back({listener, POLLIN, 0});
    watched.push_back({options.stop_fd, POLLIN, 0});  // a negative descriptor is skipped
    for (const auto& connection : connections) watched.push_back({connection.fd.get(), POLLIN, 0});
    const int ready = ::poll(watched.data(), watched.size(), poll_timeout(connections));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (watched[1].revents != 0) return ok_status();

    // The known connections first, so indices still match `watched`.
    const auto now = Clock::now();
    // Going backwards, an erase shifts only connections already handled, so i + 2 still finds the
    // right entry for the rest.
    for (std::size_t i = connections.size(); i-- > 0;) {
      Connection& connection = connections[i];
      ConnectionVerdict verdict = ConnectionVerdict::Read;
      if (watched[i + 2].revents != 0) {
        bool ended = false;
        verdict = read_available(connection, ended)
                      ? on_bytes(connection.fd.get(), connection.received, ended)
                      : ConnectionVerdict::Close;
        // A peer that has ended sends nothing more, and poll would report its socket again at
        // once.
        if (verdict == ConnectionVerdict::Read && ended) verdict = ConnectionVerdict::Close;
      }
      if (verdict == ConnectionVerdict::Stop) return ok_status();
      // A deadline closes only a connection still waiting for more; a verdict reached in this
      // round stands.
      if (verdict == ConnectionVerdict::Read && connection.deadline && now >= *connection.deadline)
        verdict = ConnectionVerdict::Close;
      if (verdict == ConnectionVerdict::Close)
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    }

    if ((watched[0].revents & (POLLERR | POLLNVAL)) != 0) {
      return fail("the listening socket failed");
    }
    if ((watched[0].revents & POLLIN) == 0) continue;
    for (;;) {
      UniqueFd accepted = accept_nonblocking(listener);
      if (!accepted) {
        // Out of descriptors: give up the oldest connection rather than spin on poll.
        if ((errno == EMFILE || errno == ENFILE) && !connections.empty()) connections.pop_front();
        break;
      }
      // A refused connection is dropped as `accepted` leaves scope, and the loop goes on to the
      // next.
      if (options.admit && !options.admit(accepted.get())) continue;
      // Connections are kept in order of arrival, so the front is the oldest; at the limit it
      // makes way for the newcomer.
      if (connections.size() >= options.max_connections) connections.pop_front();
      std::optional<Clock::time_point> deadline;
      // Fixed at acceptance and not extended by later bytes, so a slow sender cannot hold its
      // place indefinitely.
      if (options.connection_time) deadline = now + *options.connection_time;
      connections.push_back({std::move(accepted), {}, deadline});
    }
  }
}

}  // namespace varnel::platform
