#include "signin/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/posix/os.hpp"
#include "platform/process.hpp"

namespace varnel::signin {
namespace {

using platform::os_error_text;
using platform::UniqueFd;

bool prepare_socket(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
#if defined(SO_NOSIGPIPE)
  // Writing to a browser that went away must give an error, never a signal.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#endif
  return true;
}

// Writes all of `data` to a non-blocking socket, giving up after a few seconds so a browser
// that stops reading cannot hold the listener.
void send_all(int fd, std::string_view data) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!data.empty()) {
    const ssize_t sent = platform::os::send_without_signal(fd, data.data(), data.size());
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd waiting{fd, POLLOUT, 0};
      ::poll(&waiting, 1, static_cast<int>(left.count()));
      continue;
    }
    return;
  }
}

std::string response(std::string_view status, std::string_view content_type,
                     std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: " + std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// Ends a connection after its answer: no more writes, and whatever the peer sent beyond the
// head is read away so that closing does not reset the connection under the answer.
void finish(UniqueFd& connection) {
  ::shutdown(connection.get(), SHUT_WR);
  char sink[4096];
  while (::recv(connection.get(), sink, sizeof(sink), 0) > 0) {
  }
  connection.reset();
}

void refuse(UniqueFd& connection, std::string_view status) {
  send_all(connection.get(), response(status, "text/plain; charset=utf-8", status));
  finish(connection);
}

// Where the head of a request ends (the index after the blank line), if it has ended.
std::optional<std::size_t> head_end(const std::string& buffer) {
  const auto crlf = buffer.find("\r\n\r\n");
  const auto lf = buffer.find("\n\n");
  if (crlf == std::string::npos && lf == std::string::npos) return std::nullopt;
  if (lf == std::string::npos || (crlf != std::string::npos && crlf < lf)) return crlf;
  return lf;
}

struct Connection {
  UniqueFd fd;
  std::string buffer;
};

}  // namespace

Result<LoopbackListener> LoopbackListener::bind_loopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (!fd) return fail("loopback listener: " + os_error_text(errno));
  if (!prepare_socket(fd.get())) return fail("loopback listener: " + os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A full accept queue drops new connections' first packet, and the browser resends it only
  // a second later; the system's largest queue keeps a burst of idle connections from
  // delaying the redirect.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return fail("loopback listener: " + os_error_text(errno));
  }
  return LoopbackListener(std::move(fd));
}

std::optional<std::uint16_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      address.sin_family != AF_INET || ntohs(address.sin_port) == 0) {
    return std::nullopt;
  }
  return ntohs(address.sin_port);
}

void HeldRequest::answer(std::string_view page) {
  if (!connection_) return;
  send_all(connection_.get(), response("200 OK", "text/html; charset=utf-8", page));
  finish(connection_);
}

Result<std::optional<HeldRequest>> LoopbackListener::take_request(int stop) {
  std::vector<Connection> connections;
  std::vector<pollfd> watched;
  // The listening socket, then the stop descriptor, then the connections.
  constexpr std::size_t kFirstConnection = 2;
  while (true) {
    watched.clear();
    watched.push_back({socket_.get(), POLLIN, 0});
    watched.push_back({stop, POLLIN, 0});
    for (const auto& connection : connections) watched.push_back({connection.fd.get(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return fail("loopback listener: " + os_error_text(errno));
    }
    if (watched[1].revents != 0) return std::optional<HeldRequest>();

    // Read what the known connections sent before taking new ones, so indices still match.
    for (std::size_t i = connections.size(); i-- > 0;) {
      if (watched[i + kFirstConnection].revents == 0) continue;
      Connection& connection = connections[i];
      char chunk[4096];
      const ssize_t got = ::recv(connection.fd.get(), chunk, sizeof(chunk), 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (got <= 0) {
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      connection.buffer.append(chunk, static_cast<std::size_t>(got));

      const auto end = head_end(connection.buffer);
      if (!end && connection.buffer.size() <= kMaxRequestHead) continue;
      if (!end || *end > kMaxRequestHead) {
        const bool line_too_long = connection.buffer.find('\n') > kMaxRequestHead;
        refuse(connection.fd,
               line_too_long ? "414 URI Too Long" : "431 Request Header Fields Too Large");
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      auto request = parse_request_head(std::string_view(connection.buffer).substr(0, *end));
      if (!request) {
        refuse(connection.fd, "400 Bad Request");
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      return std::optional<HeldRequest>(HeldRequest(std::move(*request), std::move(connection.fd)));
    }

    if (watched[0].revents & (POLLERR | POLLNVAL)) {
      return fail("loopback listener: the listening socket failed");
    }
    if (watched[0].revents & POLLIN) {
      while (true) {
        UniqueFd accepted(::accept(socket_.get(), nullptr, nullptr));
        if (!accepted) {
          // Out of descriptors: give up the oldest connection rather than spin on poll.
          if ((errno == EMFILE || errno == ENFILE) && !connections.empty()) {
            connections.erase(connections.begin());
          }
          break;
        }
        if (!prepare_socket(accepted.get())) continue;
        if (connections.size() >= kMaxPendingConnections) connections.erase(connections.begin());
        connections.push_back({std::move(accepted), {}});
      }
    }
  }
}

}  // namespace varnel::signin
