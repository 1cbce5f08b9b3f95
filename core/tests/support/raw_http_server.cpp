/*
 * Serves canned bytes over a plain loopback socket, one connection at a time on a single thread.
 * The constructor binds and listens before it starts that thread, so clients can connect as soon
 * as it returns. The thread accepts, reads one request, records it under the mutex, sends the
 * answer and closes, until the destructor shuts the listener down.
 */
#include "raw_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace varnel::testing {
namespace {

// The request's head and as much body as its Content-Length names; empty when the client
// went away first.
std::string read_request(int connection) {
  std::string request;
  char chunk[4096];
  while (true) {
    const auto end = request.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The name is matched with exactly this spelling, and a match behind the head belongs to the
      // body, so it counts as no length.
      const auto length_at = request.find("Content-Length: ");
      const std::size_t length = length_at == std::string::npos || length_at > end
                                     ? 0
                                     : std::stoul(request.substr(length_at + 16));
      // With the blank line at 100 and a length of 20, the request is whole at 124 bytes.
      if (request.size() >= end + 4 + length) return request;
    }
    const ssize_t got = ::recv(connection, chunk, sizeof(chunk), 0);
    if (got <= 0) return {};
    request.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

RawHttpServer::RawHttpServer(std::string answer)
    : RawHttpServer([answer = std::move(answer)](const std::string&) { return answer; }) {}

RawHttpServer::RawHttpServer(Answer answer) {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // The port was left at 0, so the system chooses one and getsockname reads it back into
  // `address`.
  if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_.get(), 8) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("the raw HTTP server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this, answer = std::move(answer)] { serve(answer); });
}

RawHttpServer::~RawHttpServer() {
  // Wakes the blocked accept, which then fails and ends the thread.
  ::shutdown(listener_.get(), SHUT_RDWR);
  thread_.join();
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttpServer::serve(const Answer& answer) {
  while (true) {
    platform::UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
    if (!connection) return;
    const std::string request = read_request(connection.get());
    // A client that left early is neither recorded nor answered.
    if (request.empty()) continue;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer goes out, so a client that has its answer finds its request in
      // requests().
      requests_.push_back(request);
    }
    // The whole request was read, so closing after the answer sends no reset before it.
    const std::string bytes = answer(request);
    ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
}

}  // namespace varnel::testing
