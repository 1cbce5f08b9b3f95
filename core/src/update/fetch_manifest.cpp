#include "update/fetch_manifest.hpp"

#include "base/utf8.hpp"
#include "update/http_get.hpp"

namespace varnel {
namespace {

long long unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<long long>(seconds);
}

}  // namespace

Result<UpdateManifest> fetch_manifest(const std::string& manifest_url,
                                      std::chrono::milliseconds total_limit) {
  HttpGet request{manifest_url + "?t=" + std::to_string(unix_seconds()),
                  {"Cache-Control: no-cache", "Pragma: no-cache"},
                  total_limit};
  std::string body;
  const auto sink = [&](std::span<const unsigned char> bytes) {
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  if (auto sent = http_get(request, sink); !sent) return fail(sent.error());
  return parse_manifest(utf8::replace_invalid(body));
}

}  // namespace varnel
