#include "update/install_update.hpp"

#include <mutex>
#include <span>

#include "base/http_texts.hpp"
#include "base/log.hpp"
#include "update/apply_delta.hpp"
#include "update/partial_archive.hpp"
#include "update/signature.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

struct NewerRelease {
  std::string version;
  std::optional<ReleaseArtifact> artifact;
  // A delta from the installed version, when the manifest offers one.
  std::optional<DeltaArtifact> delta;
};

std::string proxy_for(const UpdateSettings& settings, const std::string& url) {
  return settings.proxy_for ? settings.proxy_for(url) : std::string();
}

// What every download of this installation shares: the stall limit, the progress, the retry
// pause, the https rule, the proxy and the cancel.
DownloadOptions download_options(const UpdateSettings& settings, const std::string& url,
                                 std::uint64_t cap) {
  return {.stall = settings.stall,
          .cap = cap,
          .progress = settings.progress,
          .first_retry_pause = settings.first_retry_pause,
          .https_only = settings.https_only,
          .proxy = proxy_for(settings, url),
          .cancel = settings.cancel};
}

Result<NewerRelease> newer_release(const UpdateSettings& settings) {
  auto manifest =
      fetch_manifest(settings.manifest_url, {.stall = settings.stall,
                                             .https_only = settings.https_only,
                                             .proxy = proxy_for(settings, settings.manifest_url)});
  if (!manifest) return fail(manifest.error());
  NewerRelease release;
  if (version_gt(manifest.value().version, settings.current_version)) {
    release = {manifest.value().version, platform_artifact(manifest.value()),
               delta_from(manifest.value(), settings.current_version)};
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

// The signature by the release key, and the signed version: it must be the announced one, so
// an older signed archive cannot be passed off as a newer release. Releases signed before the
// token existed carry none. Compared as versions: the manifest may write "v1.3.8" for the
// token "1.3.8".
Status check_signed(const DownloadedArchive& downloaded, const std::string& signature,
                    const UpdateSettings& settings, const std::string& version) {
  if (auto signed_ok =
          verify_prehashed_signature(downloaded.blake2b, signature, settings.public_key);
      !signed_ok) {
    return fail(signed_ok.error());
  }
  if (auto signed_as = signed_version(signature);
      signed_as && (version_gt(*signed_as, version) || version_gt(version, *signed_as))) {
    return fail(kSignedVersionMismatch);
  }
  return ok_status();
}

// The delta, downloaded with the same checks as the full archive: exactly its announced size,
// its SHA-256 and its signature. It is small, so it stays in memory.
Result<ArchiveBytes> verified_delta(const DeltaArtifact& delta, const UpdateSettings& settings,
                                    const std::string& version) {
  if (delta.size == 0 || delta.size > settings.download_cap) {
    return fail("the delta's announced size is out of range");
  }
  log::info("update: downloading the delta from " + delta.from + " to " + version + " (" +
            std::to_string(delta.size) + " bytes)");
  auto options = download_options(settings, delta.url, delta.size);
  options.minimum_size = delta.size;
  auto downloaded = download_release(delta.url, delta.sha256, options);
  if (!downloaded) return fail(downloaded.error());
  if (auto signed_ok = check_signed(downloaded.value(), delta.signature, settings, version);
      !signed_ok) {
    return fail(signed_ok.error());
  }
  return std::move(downloaded.value().bytes);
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

  bool stopped = false;
  const ApplyRequest request{
      .version = version, .running_version = settings.current_version, .before_swap = [&] {
        log::info("update: stopping the engine for the swap");
        engine.stop();
        stopped = true;
      }};
  const auto conclude = [&](const Status& applied) -> CommandResult {
    if (applied) return nlohmann::json(nullptr);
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
  };
  if (settings.cancel != nullptr) settings.cancel->store(false);

  // A delta carries only what changed. Whatever goes wrong with it before the new bundle is
  // built, the full archive follows in this same installation; that is logged, never shown.
  if (const auto& delta = release.value().delta) {
    auto bytes = verified_delta(*delta, settings, version);
    if (!bytes && bytes.error() == kHttpCancelled) return failed(bytes.error());
    if (bytes) {
      bool delta_refused = false;
      const StageNewBundle from_delta = [&](const fs::path& staging, const fs::path& installed) {
        auto built = apply_delta(bytes.value(), {.old_bundle = installed,
                                                 .from_version = settings.current_version,
                                                 .to_version = version,
                                                 .new_bundle = staging / installed.filename(),
                                                 .unpack_cap = environment.unpack_cap,
                                                 .reached = environment.reached});
        if (!built) {
          delta_refused = true;
          log::warn("update: the delta from " + delta->from + " is not used: " + built.error());
        }
        return built;
      };
      log::info("update: " + version + " verified as a delta; building and replacing the bundle");
      auto applied = apply_update_macos(from_delta, environment, request);
      if (applied || !delta_refused) return conclude(applied);
    } else {
      log::warn("update: the delta from " + delta->from + " is not used: " + bytes.error());
    }
    log::info("update: falling back to the full archive");
  }

  log::info("update: downloading " + version + " from " + artifact.url);
  auto options = download_options(settings, artifact.url, settings.download_cap);
  options.partial_folder = settings.partial_folder;
  auto archive = download_release(artifact.url, artifact.sha256, options);
  if (!archive) return failed(archive.error());
  if (auto signed_ok = check_signed(archive.value(), artifact.signature, settings, version);
      !signed_ok) {
    return failed(signed_ok.error());
  }
  log::info("update: " + version + " verified; unpacking and replacing the bundle");
  return conclude(apply_update_macos(archive.value().bytes, environment, request));
}
}  // namespace varnel
