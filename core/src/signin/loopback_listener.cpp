#include "signin/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>

#include "base/write_all.hpp"
#include "platform/connection_server.hpp"
#include "platform/process.hpp"
#include "platform/sockets.hpp"
#include "signin/signin_texts.hpp"

namespace varnel::signin {
namespace {

using platform::os_error_text;
using platform::UniqueFd;

// Writes all of `data` to a non-blocking socket, giving up after a few seconds so a browser
// that stops reading cannot hold the listener.
void send_all(int fd, std::string_view data) {
  (void)write_all_before(fd, data, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                         platform::send_without_signal);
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
// head is read away so that closing (the server's part) does not reset the connection under
// the answer.
void finish(int connection) {
  ::shutdown(connection, SHUT_WR);
  char sink[4096];
  while (::recv(connection, sink, sizeof(sink), 0) > 0) {
  }
}

void refuse(int connection, std::string_view status) {
  send_all(connection, response(status, "text/plain; charset=utf-8", status));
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

}  // namespace

Result<LoopbackListener> LoopbackListener::bind_loopback() {
  UniqueFd fd = platform::stream_socket(AF_INET);
  if (!fd) return fail(texts::kLoopbackListenerPrefix + os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A full accept queue drops new connections' first packet, and the browser resends it only
  // a second later; the system's largest queue keeps a burst of idle connections from
  // delaying the redirect.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return fail(texts::kLoopbackListenerPrefix + os_error_text(errno));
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
  finish(connection_.get());
}

Result<std::optional<HeldRequest>> LoopbackListener::take_request(int stop) {
  std::optional<HeldRequest> held;
  const auto on_bytes = [&](int fd, std::string& buffer, bool) {
    const auto end = head_end(buffer);
    if (!end && buffer.size() <= kMaxRequestHead) return platform::ConnectionVerdict::Read;
    if (!end || *end > kMaxRequestHead) {
      const bool line_too_long = buffer.find('\n') > kMaxRequestHead;
      refuse(fd, line_too_long ? "414 URI Too Long" : "431 Request Header Fields Too Large");
      return platform::ConnectionVerdict::Close;
    }
    auto request = parse_request_head(std::string_view(buffer).substr(0, *end));
    if (!request) {
      refuse(fd, "400 Bad Request");
      return platform::ConnectionVerdict::Close;
    }
    // The server closes its connections when it stops; the browser's one stays open through
    // a copy of its descriptor until its page is ready.
    UniqueFd kept(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!kept) {
      refuse(fd, "503 Service Unavailable");
      return platform::ConnectionVerdict::Close;
    }
    held.emplace(std::move(*request), std::move(kept));
    return platform::ConnectionVerdict::Stop;
  };
  auto stopped = platform::serve_connections(socket_.get(),
                                             {.max_connections = kMaxPendingConnections,
                                              .connection_time = std::nullopt,
                                              .stop_fd = stop,
                                              .admit = nullptr},
                                             on_bytes);
  if (!stopped) return fail(texts::kLoopbackListenerPrefix + stopped.error());
  return held;
}

}  // namespace varnel::signin
