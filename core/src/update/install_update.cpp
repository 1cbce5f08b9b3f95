#include "update/install_update.hpp"

#include <mutex>
#include <span>

#include "base/http_texts.hpp"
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

// The code of a failure's row in the update or HTTP table, for the log.
std::string update_failure_code(const std::string& error) {
  for (std::span<const PageText> table :
       {std::span<const PageText>(kUpdatePageTexts), std::span<const PageText>(kHttpPageTexts)}) {
    if (auto code = text_code(table, error)) return std::string(*code);
  }
  return "unlisted";
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One installation at a time in this process: a second one would stop the engine and swap the
// bundle under the first.
std::mutex installing;

}  // namespace

CommandResult check_update(const UpdateSettings& settings) {
  auto release = newer_release(settings);
  if (!release) {
    log::warn("update check failed [" + update_failure_code(release.error()) +
              "]: " + release.error());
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
                             const ApplyEnvironment& environment) {
  // Every failure is also the command's answer; the log keeps it for later.
  const auto failed = [](const std::string& error) -> CommandResult {
    log::error("update failed [" + update_failure_code(error) + "]: " + error);
    return fail(error);
  };
  std::unique_lock only_one(installing, std::try_to_lock);
  if (!only_one) return failed(kInstallRunning);
  const UpdateState state = settings.state ? settings.state->load() : UpdateState{};
  // Installing now would put the release on trial in the place of its way back.
  if (state.trial && !state.trial->committed) return failed(kTrialRunning);

  auto release = newer_release(settings);
  if (!release) return failed(release.error());
  if (!release.value().artifact) {
    log::info("update: nothing newer to install");
    return nlohmann::json(nullptr);
  }
  const ReleaseArtifact& artifact = *release.value().artifact;
  const std::string& version = release.value().version;
  if (settings.silent && state.was_taken_back(version)) {
    log::info("update: " + version + " was taken back once; it is not installed silently");
    return nlohmann::json(nullptr);
  }
  if (settings.silent) {
    if (const auto last = state.failed_installs.find(version);
        last != state.failed_installs.end() &&
        unix_now() - last->second <
            std::chrono::duration_cast<std::chrono::seconds>(kInstallBackoff).count()) {
      return failed(kInstallBackingOff);
    }
  }
  if (settings.silent && settings.metered && settings.metered()) {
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
  // Compared as versions: the manifest may write "v1.3.8" for the token "1.3.8".
  if (auto signed_as = signed_version(artifact.signature);
      signed_as && (version_gt(*signed_as, version) || version_gt(version, *signed_as))) {
    return failed(kSignedVersionMismatch);
  }
  log::info("update: " + version + " verified; unpacking and replacing the bundle");

  bool stopped = false;
  auto applied = apply_update_macos(
      archive.value().bytes, environment,
      {.version = version, .running_version = settings.current_version, .before_swap = [&] {
         log::info("update: stopping the engine for the swap");
         engine.stop();
         stopped = true;
       }});
  if (!applied) {
    if (settings.silent && settings.state) {
      (void)settings.state->change([&](UpdateState& changed) {
        changed.failed_installs[version] = unix_now();
        return true;
      });
    }
    if (!stopped) return failed(applied.error());
    // The answer promises a running engine only when one was started.
    const bool restarted = engine.start();
    return failed(applied.error() +
                  (restarted ? kEngineRestartedSuffix : kEngineNotRestartedSuffix));
  }
  // Only reached when exit_now returned (tests): the update is installed.
  return nlohmann::json(nullptr);
}

}  // namespace varnel
