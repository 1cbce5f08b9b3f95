#include "update/install_update.hpp"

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
  if (!release) return fail(release.error());
  if (!release.value()) return nlohmann::json(nullptr);
  return nlohmann::json(version);
}

CommandResult install_update(const UpdateSettings& settings, const EngineControl& engine,
                             const ApplyEnvironment& environment) {
  auto release = newer_release(settings, nullptr);
  if (!release) return fail(release.error());
  if (!release.value()) return nlohmann::json(nullptr);
  const ReleaseArtifact& artifact = *release.value();

  auto archive = download_verified(artifact.url, artifact.sha256, settings.download_limit);
  if (!archive) return fail(archive.error());
  if (auto signed_ok = verify_signature(archive.value(), artifact.signature, settings.public_key);
      !signed_ok) {
    return fail(signed_ok.error());
  }

  engine.stop();
  auto applied = apply_update_macos(archive.value(), environment);
  if (!applied) {
    engine.start();
    return fail(applied.error() + kEngineRestartedSuffix);
  }
  // Only reached when exit_now returned (tests): the update is installed.
  return nlohmann::json(nullptr);
}

}  // namespace varnel
