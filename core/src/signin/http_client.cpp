/*
 * Sends JSON POSTs and GETs through one reused libcurl handle and parses the replies. Both request
 * methods end in perform, where a null body pointer means GET. A transport failure becomes an
 * error text, while any HTTP status counts as success, so callers must check it before trusting
 * the body to decode_json. The handle must not be used by two threads at once.
 */
#include "signin/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace varnel::signin {
namespace {

// curl's global set-up has to come before the first handle, and call_once makes concurrent first
// clients wait for it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl may deliver a body in several pieces, so each is appended. Returning fewer bytes than were
// offered would make curl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const char* line) { list = curl_slist_append(list, line); }
};

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient() : handle_(std::make_unique<Handle>()) {
  init_curl_once();
  // A null result is kept here and reported by perform, since a constructor cannot return a
  // failure.
  handle_->curl = curl_easy_init();
}

// Defined here because unique_ptr can delete a Handle only where the type is complete.
HttpClient::~HttpClient() = default;

Result<HttpReply> HttpClient::post_json(const std::string& url, const nlohmann::json& body) {
  // Replacing invalid UTF-8 instead of throwing: a redirect's raw bytes may reach a body.
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return perform(url, &text);
}

Result<HttpReply> HttpClient::get(const std::string& url) { return perform(url, nullptr); }

Result<HttpReply> HttpClient::perform(const std::string& url, const std::string* json_body) {
  CURL* curl = handle_->curl;
  if (curl == nullptr) return fail("HTTP client could not be created");
  // Clears the previous request's options, so a GET after a POST inherits no body or headers, yet
  // keeps live connections for reuse.
  curl_easy_reset(curl);

  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpReply reply;
  HeaderList headers;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  if (json_body != nullptr) {
    headers.add("Content-Type: application/json");
    // Without this curl waits for a "100 Continue" before sending larger bodies.
    headers.add("Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    // curl does not copy this body, so the caller's string must live until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(curl);
  // The options point at locals; drop them before they go out of scope.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
    return fail(std::move(text));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

Result<nlohmann::json> decode_json(const HttpReply& reply) {
  try {
    return nlohmann::json::parse(reply.body);
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string("error decoding response body: ") + error.what());
  }
}

}  // namespace varnel::signin
