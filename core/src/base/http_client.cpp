#include "base/http_client.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <mutex>

#include "base/http_texts.hpp"
#include "base/json_text.hpp"
#include "base/text.hpp"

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

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* curl;
  const HttpBodySink* sink;
  const HttpHeadCheck* check;
  const HttpClientOptions* options;
  HttpResponseHead head;
  bool head_shown = false;
  bool caller_refused = false;
  bool stalled = false;
  bool cancelled = false;
  curl_off_t body_seen = 0;
  Clock::time_point last_body = Clock::now();
};

// Collects the status line and headers; a new status line (a redirect's or a 1xx's
// successor) starts over, so what is left is the final response's.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    transfer->head = {};
    const std::size_t code_at = line.find(' ');
    if (code_at != std::string_view::npos) {
      std::string_view rest = line.substr(code_at + 1);
      const std::size_t reason_at = rest.find(' ');
      transfer->head.status =
          std::strtol(std::string(rest.substr(0, reason_at)).c_str(), nullptr, 10);
      if (reason_at != std::string_view::npos) {
        transfer->head.reason = std::string(trim_ascii(rest.substr(reason_at + 1)));
      }
    }
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->head.headers.emplace_back(lower_ascii(trim_ascii(line.substr(0, colon))),
                                        std::string(trim_ascii(line.substr(colon + 1))));
  }
  return length;
}

bool show_head(Transfer& transfer) {
  if (transfer.head_shown) return true;
  transfer.head_shown = true;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) transfer.head.status = status;
  if (transfer.check != nullptr && *transfer.check && !(*transfer.check)(transfer.head)) {
    transfer.caller_refused = true;
    return false;
  }
  return true;
}

// Ends the transfer when it is cancelled or no body byte came for the stall limit. libcurl
// calls this often while bytes move and about once a second while none do.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (transfer->options->cancel != nullptr && transfer->options->cancel->load()) {
    transfer->cancelled = true;
    return 1;
  }
  if (received != transfer->body_seen) {
    transfer->body_seen = received;
    transfer->last_body = now;
    return 0;
  }
  const auto stall = transfer->options->stall;
  if (stall.count() > 0 && now - transfer->last_body >= stall) {
    transfer->stalled = true;
    return 1;
  }
  return 0;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!show_head(*transfer)) return 0;
  curl_off_t announced = -1;
  curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const auto total =
      announced >= 0 ? std::optional(static_cast<std::uint64_t>(announced)) : std::nullopt;
  // Any count other than `length` makes curl abort with a write error.
  if (!(*transfer->sink)({reinterpret_cast<const unsigned char*>(data), length}, total)) {
    transfer->caller_refused = true;
    return 0;
  }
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

std::string HttpResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

std::string http_status_text(long status, std::string_view reason) {
  if (reason.empty()) {
    switch (status) {
      case 400:
        reason = "Bad Request";
        break;
      case 401:
        reason = "Unauthorized";
        break;
      case 403:
        reason = "Forbidden";
        break;
      case 404:
        reason = "Not Found";
        break;
      case 408:
        reason = "Request Timeout";
        break;
      case 410:
        reason = "Gone";
        break;
      case 416:
        reason = "Range Not Satisfiable";
        break;
      case 429:
        reason = "Too Many Requests";
        break;
      case 500:
        reason = "Internal Server Error";
        break;
      case 502:
        reason = "Bad Gateway";
        break;
      case 503:
        reason = "Service Unavailable";
        break;
      case 504:
        reason = "Gateway Timeout";
        break;
      default:
        break;
    }
  }
  std::string text = kHttpStatusPrefix + std::to_string(status);
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

Result<long> HttpClient::send(const HttpRequest& request, const HttpBodySink& sink) {
  HttpOutcome outcome = transfer(request, sink);
  if (!outcome.ok()) return fail(std::move(outcome.error));
  return outcome.head.status;
}

HttpOutcome HttpClient::transfer(const HttpRequest& request, const HttpBodySink& sink,
                                 const HttpHeadCheck& check) {
  HttpOutcome outcome;
  const auto failed = [&](HttpFailureKind kind, std::string text) {
    outcome.failure = kind;
    outcome.error = std::move(text);
    return outcome;
  };
  CURL* curl = handle_->curl;
  if (curl == nullptr) return failed(HttpFailureKind::Other, kHttpClientUnavailable);
  const bool secure = request.url.starts_with("https://");
  if (options_.https_only && !secure) {
    return failed(HttpFailureKind::PlainHttpRefused, kHttpPlainRefused + request.url);
  }
  curl_easy_reset(curl);

  HeaderList headers;
  for (const auto& header : request.headers) {
    if (!headers.add(header.c_str())) {
      return failed(HttpFailureKind::Other, kHttpClientUnavailable);
    }
  }
  if (request.post_body) {
    // Without this curl waits for a "100 Continue" before sending larger bodies.
    if (!headers.add("Expect:")) {
      return failed(HttpFailureKind::Other, kHttpClientUnavailable);
    }
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer{.curl = curl, .sink = &sink, .check = &check, .options = &options_, .head = {}};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options_.https_only ? "https" : "http,https");
  auto connect_limit = options_.limits.connect;
  if (connect_limit.count() == 0) connect_limit = options_.stall;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(connect_limit));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(options_.limits.total));
  if (options_.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // An https address stays https through every redirect.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                     secure || options_.https_only ? "https" : "http,https");
  } else {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
  if (!options_.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, options_.proxy.c_str());
  if (options_.fresh_connections) curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  if (options_.receive_buffer > 0) {
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(options_.receive_buffer));
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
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
  long os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  if (code == CURLE_OK) show_head(transfer);
  outcome.head = std::move(transfer.head);
  if (code == CURLE_OK) {
    if (transfer.caller_refused) return failed(HttpFailureKind::CallerRefused, {});
    return outcome;
  }
  std::string text = curl_easy_strerror(code);
  if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
  if (transfer.caller_refused) return failed(HttpFailureKind::CallerRefused, std::move(text));
  if (transfer.cancelled) return failed(HttpFailureKind::Cancelled, kHttpCancelled);
  const auto stall_text = [&] {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.stall).count();
    return kHttpStalledPrefix + std::to_string(seconds) + kHttpStalledSuffix;
  };
  if (transfer.stalled) return failed(HttpFailureKind::Stalled, stall_text());
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return failed(HttpFailureKind::Dns, kHttpDnsFailedPrefix + text);
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED)
        return failed(HttpFailureKind::Refused, kHttpRefusedPrefix + text);
      return failed(HttpFailureKind::Other, std::move(text));
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The address itself was accepted above, so what was refused is where a redirect led.
      if (secure && options_.follow_redirects) {
        return failed(HttpFailureKind::InsecureRedirect, kHttpInsecureRedirect);
      }
      return failed(HttpFailureKind::Other, std::move(text));
    case CURLE_OPERATION_TIMEDOUT:
      // A connection that never opened within the stall limit is a stall like any other.
      if (options_.limits.total.count() == 0 && options_.stall.count() > 0) {
        return failed(HttpFailureKind::Stalled, stall_text());
      }
      return failed(HttpFailureKind::Other, std::move(text));
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return failed(HttpFailureKind::Dropped, std::move(text));
    default:
      if (is_tls_failure(code)) return failed(HttpFailureKind::Tls, kHttpTlsFailedPrefix + text);
      return failed(HttpFailureKind::Other, std::move(text));
  }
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
