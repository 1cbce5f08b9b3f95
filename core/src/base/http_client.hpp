#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
  HttpLimits limits = {};
  // Follow redirects over http and https only, at most ten; otherwise a redirect is the
  // answer itself. A request to an https address is never redirected to http.
  bool follow_redirects = false;
  // A request ends as stalled when no body byte has arrived for this long (zero: never). A
  // slow transfer that keeps moving is never cut.
  std::chrono::milliseconds stall{0};
  // Refuse http addresses: only builds that name a plain http host (development, tests)
  // allow them.
  bool https_only = false;
  // The proxy to use, as the desktop's resolver names it ("http://host:port",
  // "socks5://host:port"); empty asks GIO's default resolver, which knows the desktop's
  // settings and the environment's proxy variables.
  std::string proxy = {};
  // When set and true, the request ends as cancelled within about a second.
  const std::atomic<bool>* cancel = nullptr;
  // A file of certificates trusted instead of the system's (the tests' throwaway hosts);
  // empty for the system's.
  std::string ca_file = {};
  // The most the body sink receives at once (zero: 64 KiB); large bodies come in fewer pieces.
  std::size_t receive_buffer = 0;
};

// Why a request failed, for callers that act on the kind (retry, resume, a named text).
enum class HttpFailureKind {
  None,
  Dns,
  Refused,
  Tls,
  Stalled,
  // The connection ended or broke before the whole body came.
  Dropped,
  InsecureRedirect,
  PlainHttpRefused,
  Cancelled,
  // The body sink or the head check refused the answer; the caller knows why.
  CallerRefused,
  Other,
};

// The status line and headers of the final response (after redirects).
struct HttpResponseHead {
  long status = 0;
  std::string reason;
  // Header names in lower case, values trimmed; the values of one name in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first value of header `name` (lower case), or empty.
  std::string header(std::string_view name) const;
};

struct HttpOutcome {
  HttpFailureKind failure = HttpFailureKind::None;
  // The failure's text, one of the named texts of base/http_texts.hpp where the kind has one.
  std::string error;
  HttpResponseHead head;
  bool ok() const { return failure == HttpFailureKind::None; }
};

// Looks at the final response's head before its first body byte; false refuses the answer
// (the transfer ends with CallerRefused).
using HttpHeadCheck = std::function<bool(const HttpResponseHead& head)>;

// "HTTP 404 Not Found": an error status and its reason (the standard reason when the server
// sent none, as HTTP/2 does).
std::string http_status_text(long status, std::string_view reason);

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

// Where the body's next bytes are read to: writable memory of the caller's, at most `most`
// bytes and at least one, which the sink is then handed the filled start of. The caller then
// keeps the bytes where they landed instead of copying them out of the client's buffer; an
// empty span refuses the answer like a sink returning false.
using HttpBodyPlace = std::function<std::span<unsigned char>(std::size_t most)>;

struct HttpReply {
  long status = 0;
  std::string body;
};

// One HTTP(S) client over libsoup; it may serve several requests in a row, one at a time, from
// any thread. Each request has a session of its own, so nothing ties the client to a thread or
// a main loop, and the launcher loads no HTTP or TLS library of its own beside the web view's.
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
  // The same, with the final response's head shown to `check` before the body and the
  // failure's kind in the outcome; with `place`, the body is read straight into the caller's
  // memory.
  HttpOutcome transfer(const HttpRequest& request, const HttpBodySink& sink,
                       const HttpHeadCheck& check = nullptr, const HttpBodyPlace& place = nullptr);

  // The whole body in memory.
  Result<HttpReply> get(const std::string& url);
  // POSTs `body` serialised as JSON with the content type application/json.
  Result<HttpReply> post_json(const std::string& url, const nlohmann::json& body);

 private:
  HttpClientOptions options_;
};

// Parses a reply body as JSON; fails with the decoder's description when it is not JSON. A
// body that begins with a byte order mark is refused like the engine's lines and the
// manifest, since the JSON reader would skip it silently.
Result<nlohmann::json> decode_json(const HttpReply& reply);

}  // namespace varnel
