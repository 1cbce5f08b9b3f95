#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varnel {

// The update manifest published on the update host. Only `version` is required; absent and
// null members are the same. `url`, `sha256` and `signature` belong to other platforms'
// releases and are read only to check their types.
// A delta from one earlier release to the announced one (`macDeltas`): smaller than the full
// archive, checked like it, and only ever an alternative to it.
struct DeltaArtifact {
  std::string from;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> url;
  std::optional<std::string> sha256;
  std::optional<std::string> signature;
  std::optional<std::string> mac;
  std::optional<std::string> mac_sha256;
  std::optional<std::string> mac_signature;
  // Well-formed entries of `macDeltas`; a malformed list or entry is left out rather than
  // refused, since the full archive serves without it.
  std::vector<DeltaArtifact> mac_deltas;
};

// The release this launcher installs: where to download it, its expected digest and its
// signature member, as the manifest wrote them.
struct ReleaseArtifact {
  std::string url;
  std::string sha256;
  std::string signature;
};

// Reads a manifest from its JSON text. Errors name the problem, the member and the line and
// column where it was found.
Result<UpdateManifest> parse_manifest(std::string_view text);

// The release from `mac`, `macSha256` and `macSignature`, or none unless all three are set.
// The other platforms' members are never a fallback.
std::optional<ReleaseArtifact> platform_artifact(const UpdateManifest& manifest);

// The delta that starts from `installed`, when the manifest offers one next to a full
// archive. Versions compare as versions ("v1.3.7" is 1.3.7).
std::optional<DeltaArtifact> delta_from(const UpdateManifest& manifest, std::string_view installed);

// True when version text `a` is newer than `b`. Both are read leniently as lists of numbers
// (see version.cpp), so any text compares, and unreadable pieces count as 0.
bool version_gt(std::string_view a, std::string_view b);

}  // namespace varnel
