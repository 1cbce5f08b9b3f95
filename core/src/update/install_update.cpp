#include "update/install_update.hpp"

#include <mutex>

#include "update/signature.hpp"

namespace varnel {
namespace {

struct NewerRelease {
  std::string version;
  std::optional<ReleaseArtifact> artifact;
};

Result<NewerRelease> newer_release(const UpdateSettings& settings) {
  auto manifest = fetch_manifest(settings.manifest_url, settings.manifest_limit);
  if (!manifest) return fail(manifest.error());
  if (!version_gt(manifest.value().version, settings.current_version)) return NewerRelease{};
  return NewerRelease{manifest.value().version, platform_artifact(manifest.value())};
}

// One installation at a time in this process: a second one would stop the engine and swap the
// bundle under the first.
std::mutex installing;

}  // namespace

CommandResult check_update(const UpdateSettings& settings) {
  auto release = newer_release(settings);
  if (!release) return fail(release.error());
  if (!release.value().artifact) return nlohmann::json(nullptr);
  return nlohmann::json(release.value().version);
}

CommandResult install_update(const UpdateSettings& settings, const EngineControl& engine,
                             const ApplyEnvironment& environment) {
  std::unique_lock only_one(installing, std::try_to_lock);
  if (!only_one) return fail(kInstallRunning);

  auto release = newer_release(settings);
  if (!release) return fail(release.error());
  if (!release.value().artifact) return nlohmann::json(nullptr);
  const ReleaseArtifact& artifact = *release.value().artifact;

  auto archive =
      download_release(artifact.url, artifact.sha256,
                       {settings.download_limit, settings.download_cap, settings.progress});
  if (!archive) return fail(archive.error());
  if (auto signed_ok = verify_prehashed_signature(archive.value().blake2b, artifact.signature,
                                                  settings.public_key);
      !signed_ok) {
    return fail(signed_ok.error());
  }
  // A signed version must be the announced one, so an older signed archive cannot be passed
  // off as a newer release. Releases signed before the token existed carry none.
  if (auto version = signed_version(artifact.signature);
      version && *version != release.value().version) {
    return fail(kSignedVersionMismatch);
  }

  engine.stop();
  auto applied = apply_update_macos(archive.value().bytes, environment);
  if (!applied) {
    engine.start();
    return fail(applied.error() + kEngineRestartedSuffix);
  }
  // Only reached when exit_now returned (tests): the update is installed.
  return nlohmann::json(nullptr);
}

}  // namespace varnel
