#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"
#include "signin/request_head.hpp"

namespace varnel::signin {

// A request the listener took, whose browser still waits for its answer.
class HeldRequest {
 public:
  HeldRequest(LoopbackRequest request, platform::UniqueFd connection)
      : request_(std::move(request)), connection_(std::move(connection)) {}

  const LoopbackRequest& request() const { return request_; }

  // Answers with status 200 and `page` as UTF-8 HTML, then closes the connection. A browser
  // that went away is not an error.
  void answer(std::string_view page);

 private:
  LoopbackRequest request_;
  platform::UniqueFd connection_;
};

// A one-shot HTTP listener on 127.0.0.1 for a browser's redirect. It reads all its
// connections side by side, so a connection the browser opened ahead and never used cannot
// hold back the redirect arriving on another; the first complete request wins.
class LoopbackListener {
 public:
  // Binds 127.0.0.1 on a port the system chooses, and listens.
  static Result<LoopbackListener> bind_loopback();

  // The bound port; none when the socket's address carries none.
  std::optional<std::uint16_t> port() const;

  // Blocks until one complete request arrives and returns it with its connection, which
  // waits for its page; every other connection is closed unanswered. Requests that are not
  // HTTP, or whose head is too long, are refused on their own connection and the wait goes
  // on. When `stop` (a descriptor; -1 for none) becomes readable first, the wait ends with
  // none. Fails only when the listening socket itself fails.
  Result<std::optional<HeldRequest>> take_request(int stop = -1);

 private:
  explicit LoopbackListener(platform::UniqueFd socket) : socket_(std::move(socket)) {}

  platform::UniqueFd socket_;
};

// The longest request head (request line and headers) read before the request is refused.
inline constexpr std::size_t kMaxRequestHead = 16 * 1024;
// Connections read side by side; when more arrive the oldest is dropped.
inline constexpr std::size_t kMaxPendingConnections = 32;

}  // namespace varnel::signin
