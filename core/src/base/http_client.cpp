#include "base/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "base/json_text.hpp"
#include "base/http_texts.hpp"

namespace varnel {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const char* line) {
    curl_slist* grown = curl_slist_append(list, line);
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

struct Transfer {
  CURL* curl;
  const HttpBodySink* sink;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  curl_off_t announced = -1;
  curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const auto total =
      announced >= 0 ? std::optional(static_cast<std::uint64_t>(announced)) : std::nullopt;
  // Any count other than `length` makes curl abort with a write error.
  if (!(*transfer->sink)({reinterpret_cast<const unsigned char*>(data), length}, total)) return 0;
  return length;
}

long milliseconds(std::chrono::milliseconds limit) { return static_cast<long>(limit.count()); }

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(options), handle_(std::make_unique<Handle>()) {
  init_curl_once();
  handle_->curl = curl_easy_init();
}

HttpClient::~HttpClient() = default;

Result<long> HttpClient::send(const HttpRequest& request, const HttpBodySink& sink) {
  CURL* curl = handle_->curl;
  if (curl == nullptr) return fail(kHttpClientUnavailable);
  curl_easy_reset(curl);

  HeaderList headers;
  for (const auto& header : request.headers) {
    if (!headers.add(header.c_str())) return fail(kHttpClientUnavailable);
  }
  if (request.post_body) {
    // Without this curl waits for a "100 Continue" before sending larger bodies.
    if (!headers.add("Expect:")) return fail(kHttpClientUnavailable);
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer{curl, &sink};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options_.limits.connect));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(options_.limits.total));
  if (options_.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (options_.fresh_connections) curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (headers.list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  if (request.post_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.post_body->size()));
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
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

Result<HttpReply> HttpClient::get(const std::string& url) {
  HttpReply reply;
  auto status = send({.url = url}, [&](std::span<const unsigned char> bytes, auto) {
    reply.body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  });
  if (!status) return fail(status.error());
  reply.status = status.value();
  return reply;
}

Result<HttpReply> HttpClient::post_json(const std::string& url, const nlohmann::json& body) {
  // Replacing invalid UTF-8 instead of throwing: a redirect's raw bytes may reach a body.
  HttpRequest request{
      .url = url,
      .headers = {"Content-Type: application/json"},
      .post_body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  HttpReply reply;
  auto status = send(request, [&](std::span<const unsigned char> bytes, auto) {
    reply.body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  });
  if (!status) return fail(status.error());
  reply.status = status.value();
  return reply;
}

Result<nlohmann::json> decode_json(const HttpReply& reply) {
  if (starts_with_byte_order_mark(reply.body)) {
    return fail("error decoding response body: the reply begins with a byte order mark");
  }
  try {
    return nlohmann::json::parse(reply.body);
  } catch (const nlohmann::json::exception& error) {
    return fail(kUndecodableBodyPrefix + std::string(error.what()));
  }
}

}  // namespace varnel
