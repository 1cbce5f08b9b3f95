/*
 * Performs one blocking GET through libcurl and hands the body to the caller's sink piece by
 * piece, on the calling thread. http_get prepares curl's global state, builds the header list,
 * sets the options and runs the transfer, during which curl calls on_body. The owning pointers
 * free the handle and the list on every return path.
 */
#include "update/http_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace varnel {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  const BodySink* sink;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // The bytes sit in curl's own buffer, so a sink must copy what it keeps. Returning the full
  // length tells curl to continue.
  const std::size_t length = size * count;
  (*transfer->sink)({reinterpret_cast<const unsigned char*>(data), length});
  return length;
}

}  // namespace

Status http_get(const HttpGet& request, const BodySink& sink) {
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("HTTP client could not be created");

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& header : request.headers) {
    // On failure the old list stays intact and owned by `headers`. On success it is released
    // before the reset, which would otherwise free the nodes that `grown` still uses.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) return fail("HTTP client could not be created");
    (void)headers.release();
    headers.reset(grown);
  }

  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer{&sink};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // Zero, the default of total_limit, means no time limit to curl.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error_text[0] != '\0') text += ": " + std::string(error_text);
    return fail(text);
  }
  return ok_status();
}

}  // namespace varnel
