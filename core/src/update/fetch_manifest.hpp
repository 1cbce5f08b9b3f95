#pragma once

#include <chrono>
#include <string>

#include "base/result.hpp"
#include "update/manifest.hpp"

namespace varnel {

inline constexpr std::chrono::seconds kManifestTimeLimit{10};

// Fetches and reads the manifest at `manifest_url`, with "?t=" and the Unix time appended
// so no cache between us and the update host answers for it.
Result<UpdateManifest> fetch_manifest(const std::string& manifest_url,
                                      std::chrono::milliseconds total_limit = kManifestTimeLimit);

}  // namespace varnel
