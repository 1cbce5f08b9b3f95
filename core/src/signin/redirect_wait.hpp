#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "signin/loopback_listener.hpp"
#include "signin/result_channel.hpp"

namespace varnel::signin {

enum class RedirectKind {
  // "code", percent-decoded unless the decoded bytes are not UTF-8.
  GoogleCode,
  // "ott", exactly as it stood in the query.
  AppleToken,
};

// Starts the listener's own thread (never joined). It serves the listener's one request
// with the done page and sends the value it found, or the empty text, into the channel.
ResultChannel::Receiver start_listener_thread(LoopbackListener listener, RedirectKind kind);

// The value a request target carries for `kind`; the empty text when none.
std::string redirect_value(const std::string& target, RedirectKind kind);

}  // namespace varnel::signin
