#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace varnel::signin {

struct HttpReply {
  long status = 0;
  std::string body;
};

// One HTTP(S) client for one command invocation; it may serve several requests in a row.
// Certificates and host names are always verified, redirects are not followed and only
// http and https are spoken. Failures carry the client's own description.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs `body` serialised as JSON with the content type application/json.
  Result<HttpReply> post_json(const std::string& url, const nlohmann::json& body);
  Result<HttpReply> get(const std::string& url);

 private:
  struct Handle;
  Result<HttpReply> perform(const std::string& url, const std::string* json_body);

  std::unique_ptr<Handle> handle_;
};

// Parses a reply body as JSON; fails with the decoder's description when it is not JSON.
Result<nlohmann::json> decode_json(const HttpReply& reply);

}  // namespace varnel::signin
