#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/command.hpp"
#include "update/apply_update.hpp"
#include "update/download.hpp"
#include "update/fetch_manifest.hpp"
#include "update/update_state.hpp"
#include "update/update_texts.hpp"

namespace varnel {

struct UpdateSettings {
  std::string manifest_url;
  // The release signing key in minisign's public-key form.
  std::string public_key;
  // The launcher's own version text, as app_version answers it.
  std::string current_version;
  std::uint64_t download_cap = kDefaultDownloadCap;
  // Told how the download advances, at most ten times a second and once at its end.
  DownloadProgress progress = nullptr;
  // The update state: no installation during a trial, releases taken back and the backing
  // off of failed silent installations. None: none of that applies.
  std::optional<UpdateStateStore> state;
  // An installation nobody asked for (start-up, timer, engine request): it skips releases
  // taken back, retries a failed release no more often than kInstallBackoff and does
  // not download over a metered connection.
  bool silent = false;
  // The manifest fetch and each download attempt end after this long without a body byte.
  std::chrono::milliseconds stall = kDefaultStallLimit;
  std::chrono::milliseconds first_retry_pause = kFirstRetryPause;
  // Refuse http addresses: true unless the build names a plain http update host.
  bool https_only = false;
  // The private cache folder where a partial archive waits for the next attempt; none keeps
  // it in memory only.
  std::optional<std::filesystem::path> partial_folder = std::nullopt;
  // The desktop's proxy for an address ("" for the HTTP client's own choice).
  std::function<std::string(const std::string& url)> proxy_for = nullptr;
  // Whether the connection is metered (charged by the amount); the silent flow waits for
  // another. None counts as unmetered.
  std::function<bool()> metered = nullptr;
  // Set while a download runs to cancel it (cancel_update); the partial archive is kept.
  std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::chrono::hours kInstallBackoff{4};

// How the installer reaches the engine: stopped right before the bundle is touched, started
// again when the swap fails. `start` answers whether an engine is running again.
struct EngineControl {
  std::function<void()> stop;
  std::function<bool()> start;
};

// The manifest's version text when an installable newer release exists, else null.
CommandResult check_update(const UpdateSettings& settings);

// Fetches the manifest again and, when it names a newer release, downloads, verifies and
// unpacks it, stops the engine right before the swap, swaps the bundle and relaunches. Answers
// null when there is nothing to install; on success the process ends inside (unless exit_now
// returns, in tests). A second call while one runs is refused.
CommandResult install_update(const UpdateSettings& settings, const EngineControl& engine,
                             const ApplyEnvironment& environment);

// Cancels the download of a running installation; its partial archive is kept for the next.
void cancel_update_download(const UpdateSettings& settings);

}  // namespace varnel
