#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"
#include "update/bundle_swap.hpp"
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
};

// The environment of the running launcher: the executable it was started as, the temporary
// folder, its process id, the platform's relaunch and an immediate _exit(0). Development
// builds stop the process with SIGKILL at the step named by VARNEL_UPDATE_KILL_AT.
ApplyEnvironment launcher_apply_environment(const Result<std::filesystem::path>& executable,
                                            std::uint64_t unpack_cap);

// Unpacks the verified archive beside the running bundle into a folder of this attempt,
// checks the new bundle, swaps the bundles in one step where the file system can (two renames
// with a roll-back where not), removes this attempt's files, relaunches and ends the process.
// Returns only on failure, or on success when exit_now returns (tests).
Status apply_update_macos(const ArchiveBytes& archive, const ApplyEnvironment& environment);

}  // namespace varnel
