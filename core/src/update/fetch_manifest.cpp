/*
 * Fetches the update manifest in a single attempt, gathering the body in memory and parsing it
 * only once the transfer has succeeded.
 */
#include "update/fetch_manifest.hpp"

#include "base/http_client.hpp"
#include "base/utf8.hpp"

namespace varnel {
namespace {

long long unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which becomes 0.
  return seconds < 0 ? 0 : static_cast<long long>(seconds);
}

}  // namespace

Result<UpdateManifest> fetch_manifest(const std::string& manifest_url,
                                      const ManifestFetchOptions& options) {
  HttpClient client({.follow_redirects = true,
                     .stall = options.stall,
                     .https_only = options.https_only,
                     .proxy = options.proxy});
  // The changing `t` gives each second its own address, so a cache that keys on the full URL has
  // no older copy to answer with; `manifest_url` must therefore bring no query of its own.
  const HttpRequest request{.url = manifest_url + "?t=" + std::to_string(unix_seconds()),
                            .headers = {"Cache-Control: no-cache", "Pragma: no-cache"}};
  std::string body;
  const auto sink = [&](std::span<const unsigned char> bytes, auto) {
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  };
  // An error status ends the request before its page is read.
  const auto check = [](const HttpResponseHead& head) { return head.status < 400; };
  const HttpOutcome outcome = client.transfer(request, sink, check);
  // The sink accepts every piece, so a refusal here comes from `check` and the status line is the
  // cause to report.
  if (outcome.failure == HttpFailureKind::CallerRefused) {
    return fail(http_status_text(outcome.head.status, outcome.head.reason));
  }
  if (!outcome.ok()) return fail(outcome.error);
  return parse_manifest(utf8::replace_invalid(body));
}

}  // namespace varnel
