#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"
#include "signin/request_head.hpp"

namespace varnel::signin {

// A one-shot HTTP listener on 127.0.0.1 for a browser's redirect. It reads all its
// connections side by side, so a connection the browser opened ahead and never used cannot
// hold back the redirect arriving on another; the first complete request wins.
class LoopbackListener {
 public:
  // Binds 127.0.0.1 on a port the system chooses, and listens.
  static Result<LoopbackListener> bind_loopback();

  // The bound port; none when the socket's address carries none.
  std::optional<std::uint16_t> port() const;

  // Blocks until one complete request arrives, answers it with status 200 and the page that
  // `page` makes for it, and returns it. Requests that are not HTTP, or whose head is too
  // long, are refused on their own connection and the wait goes on. Fails only when the
  // listening socket itself fails.
  Result<LoopbackRequest> serve_one(const std::function<std::string(const LoopbackRequest&)>& page);

 private:
  explicit LoopbackListener(platform::UniqueFd socket) : socket_(std::move(socket)) {}

  platform::UniqueFd socket_;
};

// The longest request head (request line and headers) read before the request is refused.
inline constexpr std::size_t kMaxRequestHead = 16 * 1024;
// Connections read side by side; when more arrive the oldest is dropped.
inline constexpr std::size_t kMaxPendingConnections = 32;

}  // namespace varnel::signin
