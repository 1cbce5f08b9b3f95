#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/command.hpp"
#include "update/apply_update.hpp"
#include "update/download.hpp"
#include "update/fetch_manifest.hpp"

namespace varnel {

inline constexpr const char* kEngineRestartedSuffix = " (엔진은 다시 띄웠습니다)";

struct UpdateSettings {
  std::string manifest_url;
  // The release signing key in minisign's public-key form.
  std::string public_key;
  // The launcher's own version text, as app_version answers it.
  std::string current_version;
  std::chrono::milliseconds manifest_limit = kManifestTimeLimit;
  std::chrono::milliseconds download_limit = kDownloadTimeLimit;
};

// How the installer reaches the engine: stopped right before the bundle is touched, started
// again when the swap fails.
struct EngineControl {
  std::function<void()> stop;
  std::function<void()> start;
};

// The manifest's version text when an installable newer release exists, else null.
CommandResult check_update(const UpdateSettings& settings);

// Fetches the manifest again and, when it names a newer release, downloads and verifies it,
// stops the engine, swaps the bundle and relaunches. Answers null when there is nothing to
// install; on success the process ends inside (unless exit_now returns, in tests).
CommandResult install_update(const UpdateSettings& settings, const EngineControl& engine,
                             const ApplyEnvironment& environment);

}  // namespace varnel
