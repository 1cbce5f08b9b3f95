#include "update/install_update.hpp"

#include "base/log.hpp"
#include "update/signature.hpp"

namespace varnel {
namespace {

Result<std::optional<ReleaseArtifact>> newer_release(const UpdateSettings& settings,
                                                     std::string* version) {
  auto manifest = fetch_manifest(settings.manifest_url, settings.manifest_limit);
  if (!manifest) return fail(manifest.error());
  if (!version_gt(manifest.value().version, settings.current_version)) {
    return std::optional<ReleaseArtifact>{};
  }
  if (version != nullptr) *version = manifest.value().version;
  return platform_artifact(manifest.value());
}

}  // namespace

CommandResult check_update(const UpdateSettings& settings) {
  std::string version;
  auto release = newer_release(settings, &version);
  if (!release) {
    log::warn("update check failed: " + release.error());
    return fail(release.error());
  }
  if (!release.value()) return nlohmann::json(nullptr);
  log::info("update check: " + version + " is available");
  return nlohmann::json(version);
}

CommandResult install_update(const UpdateSettings& settings, const EngineControl& engine,
                             const ApplyEnvironment& environment) {
  // Every failure is also the command's answer; the log keeps it for later.
  const auto failed = [](const std::string& error) -> CommandResult {
    log::error("update failed: " + error);
    return fail(error);
  };
  std::string version;
  auto release = newer_release(settings, &version);
  if (!release) return failed(release.error());
  if (!release.value()) {
    log::info("update: nothing newer to install");
    return nlohmann::json(nullptr);
  }
  const ReleaseArtifact& artifact = *release.value();

  log::info("update: downloading " + version + " from " + artifact.url);
  auto archive = download_verified(artifact.url, artifact.sha256, settings.download_limit);
  if (!archive) return failed(archive.error());
  if (auto signed_ok = verify_signature(archive.value(), artifact.signature, settings.public_key);
      !signed_ok) {
    return failed(signed_ok.error());
  }
  log::info("update: " + version + " verified (" + std::to_string(archive.value().size()) +
            " bytes); stopping the engine and replacing the bundle");

  engine.stop();
  auto applied = apply_update_macos(archive.value(), environment);
  if (!applied) {
    engine.start();
    return failed(applied.error() + kEngineRestartedSuffix);
  }
  // Only reached when exit_now returned (tests): the update is installed.
  return nlohmann::json(nullptr);
}

}  // namespace varnel
