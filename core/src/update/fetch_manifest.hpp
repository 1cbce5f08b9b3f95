#pragma once

#include <chrono>
#include <string>

#include "base/result.hpp"
#include "update/manifest.hpp"

namespace varnel {

// A request for the manifest or an archive ends when no body byte has arrived for this long;
// a slow transfer that keeps moving is never cut. The build's value is
// VARNEL_DOWNLOAD_STALL_SECONDS.
inline constexpr std::chrono::seconds kDefaultStallLimit{30};

struct ManifestFetchOptions {
  std::chrono::milliseconds stall = kDefaultStallLimit;
  // Refuse http addresses (builds that name no plain http host).
  bool https_only = false;
  // The desktop's proxy for the address, empty for the HTTP client's own choice.
  std::string proxy = {};
};

// Fetches and reads the manifest at `manifest_url`, with "?t=" and the Unix time appended
// so no cache between us and the update host answers for it. An error status is reported as
// "HTTP <code> <reason>", never as a failure to read the error page.
Result<UpdateManifest> fetch_manifest(const std::string& manifest_url,
                                      const ManifestFetchOptions& options = {});

}  // namespace varnel
