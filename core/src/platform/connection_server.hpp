#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace varnel::platform {

// What becomes of a connection once its latest bytes were looked at.
enum class ConnectionVerdict {
  Read,   // not complete yet: keep reading
  Close,  // done with this one (answered or refused): close it
  Stop,   // done with the whole server: close everything and return
};

struct ConnectionServerOptions {
  // Connections read side by side; a further one closes the oldest, so a flood of idle
  // connections cannot keep a real one out.
  std::size_t max_connections = 32;
  // Each connection is closed this long after it was accepted; none: no limit.
  std::optional<std::chrono::milliseconds> connection_time;
  // serve_connections returns as soon as this descriptor becomes readable (-1: never).
  int stop_fd = -1;
  // Asked once for each accepted connection; a refused one is closed at once.
  std::function<bool(int fd)> admit;
};

// Whenever a connection's bytes change: `fd`, all it has sent so far (the callee may empty
// it) and whether the peer has finished sending. Only called on the serving thread.
using ConnectionBytes = std::function<ConnectionVerdict(int fd, std::string& received, bool ended)>;

// Serves the connections of the listening socket `listener` (made non-blocking here) on the
// calling thread, reading every accepted connection without blocking, so an idle or slow
// one never holds up another. Accepted connections are close-on-exec and non-blocking.
// Returns when `on_bytes` says Stop or `stop_fd` is readable; fails when the listening
// socket fails.
Status serve_connections(int listener, const ConnectionServerOptions& options,
                         const ConnectionBytes& on_bytes);

}  // namespace varnel::platform
