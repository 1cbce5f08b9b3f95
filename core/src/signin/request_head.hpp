#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::signin {

// What the loopback listener reads from a browser's request.
struct LoopbackRequest {
  // The request target: path and query as they stood in the request line.
  std::string target;
  // The first Accept-Language header's value; empty when there is none.
  std::string accept_language;
};

// Reads a request head (request line and header lines, without the blank line that ends
// it). None when it is not an HTTP/1 request head.
std::optional<LoopbackRequest> parse_request_head(std::string_view head);

// The value of the first query piece "key=value" whose key is exactly `key`. The query is
// the text after the first "?" up to the next "?"; pieces without "=" are skipped. Nothing is
// decoded.
std::optional<std::string> query_value(std::string_view target, std::string_view key);

}  // namespace varnel::signin
