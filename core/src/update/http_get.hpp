#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varnel {

struct HttpGet {
  std::string url;
  // Extra request headers, "Name: value" each.
  std::vector<std::string> headers;
  // For the request, the response and the whole body together.
  std::chrono::milliseconds total_limit{0};
};

// Receives the body as it arrives, in order.
using BodySink = std::function<void(std::span<const unsigned char>)>;

// One GET on a fresh client (no connection reuse between calls). Redirects are followed,
// over http and https only. The status is not examined: any response's body goes to the
// sink. Fails with the HTTP client's own error text.
Status http_get(const HttpGet& request, const BodySink& sink);

}  // namespace varnel
