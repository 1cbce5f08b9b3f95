#include "update/install_update.hpp"

#include <mutex>

#include "base/log.hpp"
#include "update/partial_archive.hpp"
#include "update/signature.hpp"

namespace varnel {
namespace {

struct NewerRelease {
  std::string version;
  std::optional<ReleaseArtifact> artifact;
};

std::string proxy_for(const UpdateSettings& settings, const std::string& url) {
  return settings.proxy_for ? settings.proxy_for(url) : std::string();
}

Result<NewerRelease> newer_release(const UpdateSettings& settings) {
  auto manifest =
      fetch_manifest(settings.manifest_url, {.stall = settings.stall,
                                             .https_only = settings.https_only,
                                             .proxy = proxy_for(settings, settings.manifest_url)});
  if (!manifest) return fail(manifest.error());
  NewerRelease release;
  if (version_gt(manifest.value().version, settings.current_version)) {
    release = {manifest.value().version, platform_artifact(manifest.value())};
  }
  // A partial archive of any other release than the one named now is of no more use.
  if (settings.partial_folder) {
    remove_partials_except(*settings.partial_folder,
                           release.artifact ? prepared_digest(release.artifact->sha256) : "");
  }
  return release;
}

// One installation at a time in this process: a second one would stop the engine and swap the
// bundle under the first.
std::mutex installing;

}  // namespace

CommandResult check_update(const UpdateSettings& settings) {
  auto release = newer_release(settings);
  if (!release) {
    log::warn("update check failed: " + release.error());
    return fail(release.error());
  }
  if (!release.value().artifact) return nlohmann::json(nullptr);
  log::info("update check: " + release.value().version + " is available");
  return nlohmann::json(release.value().version);
}

void cancel_update_download(const UpdateSettings& settings) {
  if (settings.cancel != nullptr) settings.cancel->store(true);
}

CommandResult install_update(const UpdateSettings& settings, const EngineControl& engine,
                             const ApplyEnvironment& environment, bool silent) {
  // Every failure is also the command's answer; the log keeps it for later.
  const auto failed = [](const std::string& error) -> CommandResult {
    log::error("update failed: " + error);
    return fail(error);
  };
  std::unique_lock only_one(installing, std::try_to_lock);
  if (!only_one) return failed(kInstallRunning);

  auto release = newer_release(settings);
  if (!release) return failed(release.error());
  if (!release.value().artifact) {
    log::info("update: nothing newer to install");
    return nlohmann::json(nullptr);
  }
  const ReleaseArtifact& artifact = *release.value().artifact;
  const std::string& version = release.value().version;
  if (silent && settings.metered && settings.metered()) {
    log::info("update: " + version + " waits for a connection that is not metered");
    return fail(kWaitingForUnmetered);
  }

  log::info("update: downloading " + version + " from " + artifact.url);
  if (settings.cancel != nullptr) settings.cancel->store(false);
  auto archive = download_release(artifact.url, artifact.sha256,
                                  {.stall = settings.stall,
                                   .cap = settings.download_cap,
                                   .progress = settings.progress,
                                   .first_retry_pause = settings.first_retry_pause,
                                   .partial_folder = settings.partial_folder,
                                   .https_only = settings.https_only,
                                   .proxy = proxy_for(settings, artifact.url),
                                   .cancel = settings.cancel});
  if (!archive) return failed(archive.error());
  if (auto signed_ok = verify_prehashed_signature(archive.value().blake2b, artifact.signature,
                                                  settings.public_key);
      !signed_ok) {
    return failed(signed_ok.error());
  }
  // A signed version must be the announced one, so an older signed archive cannot be passed
  // off as a newer release. Releases signed before the token existed carry none.
  if (auto signed_as = signed_version(artifact.signature); signed_as && *signed_as != version) {
    return failed(kSignedVersionMismatch);
  }
  log::info("update: " + version + " verified; stopping the engine and replacing the bundle");

  engine.stop();
  auto applied = apply_update_macos(archive.value().bytes, environment);
  if (!applied) {
    engine.start();
    return failed(applied.error() + kEngineRestartedSuffix);
  }
  // Only reached when exit_now returned (tests): the update is installed.
  return nlohmann::json(nullptr);
}

}  // namespace varnel
