#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace varnel {

// Time limits of one request; zero means none. `total` covers the request, the response and
// the whole body together.
struct HttpLimits {
  std::chrono::milliseconds connect{0};
  std::chrono::milliseconds total{0};
};

struct HttpClientOptions {
  HttpLimits limits;
  // Follow redirects over http and https only, at most ten; otherwise a redirect is the
  // answer itself.
  bool follow_redirects = false;
  // Open a new connection for every request instead of reusing the previous one.
  bool fresh_connections = false;
};

struct HttpRequest {
  std::string url = {};
  // Extra request headers, "Name: value" each.
  std::vector<std::string> headers = {};
  // Sent as the body of a POST when set; a GET otherwise.
  std::optional<std::string> post_body = std::nullopt;
};

// Receives the body as it arrives, in order, with the length the server announced (none
// when it did not). Returning false aborts the transfer; the caller then reports why.
using HttpBodySink = std::function<bool(std::span<const unsigned char> bytes,
                                        std::optional<std::uint64_t> announced)>;

struct HttpReply {
  long status = 0;
  std::string body;
};

// One HTTP(S) client over libcurl; it may serve several requests in a row, one at a time.
// Only http and https are spoken, certificates and host names are always verified, and the
// response status is reported, never judged. Failures carry the client's own description.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and streams the body into `sink`; the result is the response status.
  Result<long> send(const HttpRequest& request, const HttpBodySink& sink);

  // The whole body in memory.
  Result<HttpReply> get(const std::string& url);
  // POSTs `body` serialised as JSON with the content type application/json.
  Result<HttpReply> post_json(const std::string& url, const nlohmann::json& body);

 private:
  struct Handle;
  HttpClientOptions options_;
  std::unique_ptr<Handle> handle_;
};

// Parses a reply body as JSON; fails with the decoder's description when it is not JSON. A
// body that begins with a byte order mark is refused like the engine's lines and the
// manifest, since the JSON reader would skip it silently.
Result<nlohmann::json> decode_json(const HttpReply& reply);

}  // namespace varnel
