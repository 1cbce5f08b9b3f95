#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/instance_guard.hpp"
#include "update/archive_bytes.hpp"
#include "update/bundle_swap.hpp"
#include "update/update_state.hpp"
#include "update/update_texts.hpp"

namespace varnel {

// Everything the bundle swap takes from its surroundings, so tests can run it on a bundle in
// a temporary folder without ending the test process.
struct ApplyEnvironment {
  // The running launcher's executable, inside <name>.app/Contents/MacOS, as it was resolved
  // at start-up.
  Result<std::filesystem::path> executable = fail("the launcher's executable is unknown");
  // The operating system's temporary folder. The archive is unpacked from memory; launchers
  // before this one wrote it here, and start-up removes what they left.
  std::filesystem::path temp_folder;
  pid_t pid = 0;
  // The largest size the archive may unpack to.
  std::uint64_t unpack_cap = std::uint64_t{4} << 30;
  // Starts the freshly installed bundle as a new instance, without waiting for it.
  std::function<Status(const std::filesystem::path& bundle,
                       const std::filesystem::path& executable)>
      relaunch;
  // Ends this process at once with status 0. Tests record the call and return.
  std::function<void()> exit_now;
  // Swaps two paths in one step (0 or the errno); tests refuse it to take the fallback.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange =
      exchange_paths;
  // Called at each step boundary of the swap with the step's name.
  std::function<void(std::string_view step)> reached = [](std::string_view) {};
  // Where the trial of the installed release is recorded; none: the release has no trial.
  std::optional<UpdateStateStore> state;
  // How long the installed release has to prove itself; its watcher gives up after twice
  // that and a margin.
  std::chrono::seconds trial_time{60};
};

// What one installation brings besides the archive.
struct ApplyRequest {
  // The release's version as announced, and the running launcher's. When the new bundle's
  // Info.plist names a version, it must be the announced one and newer than the running one.
  std::string version;
  std::string running_version;
  // Runs right before the bundles are swapped, after everything that can be checked has
  // passed (the installer stops the engine there).
  std::function<void()> before_swap;
};

// The environment of the running launcher: the executable it was started as, the temporary
// folder, its process id, a relaunch that gives up `guard` (may be null) and starts the trial's
// watcher from the previous bundle, and an immediate _exit(0). Development builds stop the
// process with SIGKILL at the step named by VARNEL_UPDATE_KILL_AT.
ApplyEnvironment launcher_apply_environment(const Result<std::filesystem::path>& executable,
                                            std::uint64_t unpack_cap,
                                            platform::InstanceGuard* guard,
                                            std::optional<UpdateStateStore> state,
                                            std::chrono::seconds trial_time);

// The argument that starts a launcher as the watcher of a release's trial.
inline constexpr const char* kWatchTrialArgument = "--watch-update-trial";

// The kill seam: in development builds, ends the process with SIGKILL when `step` is the
// step named by VARNEL_UPDATE_KILL_AT.
void kill_at_named_step(std::string_view step);

// Unpacks the verified archive beside the running bundle into a folder of this attempt,
// checks the new bundle, swaps the bundles in one step where the file system can (two renames
// with a roll-back where not), keeps the previous bundle as <name>.app.old, records the
// release's trial, removes this attempt's files, relaunches and ends the process. Returns
// only on failure, or on success when exit_now returns (tests).
Status apply_update_macos(const ArchiveBytes& archive, const ApplyEnvironment& environment,
                          const ApplyRequest& request = {});

// Puts the new bundle into `staging`, an empty folder of this attempt beside the installed
// bundle: a delta applied to `installed_bundle`, say. The full archive's form above unpacks.
using StageNewBundle = std::function<Status(const std::filesystem::path& staging,
                                            const std::filesystem::path& installed_bundle)>;

// The same, with the new bundle put in place by `stage`.
Status apply_update_macos(const StageNewBundle& stage, const ApplyEnvironment& environment,
                          const ApplyRequest& request = {});

}  // namespace varnel
