#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"

namespace varnel {

inline constexpr const char* kBundlePathUnresolved = "앱 번들 경로 해석 실패";
inline constexpr const char* kNotPortableBundle =
    "portable .app 번들이 아님 — mac 자동업데이트 중단.";
inline constexpr const char* kNoHoldingFolder = "앱 부모 경로 없음";
inline constexpr const char* kUnpackFailed = "tar 해제 실패";
inline constexpr const char* kNoNewBundle = "새 .app 번들을 찾지 못함";
inline constexpr const char* kSwapFailedPrefix = "번들 교체 실패: ";

// Everything the bundle swap takes from its surroundings, so tests can run it on a bundle in
// a temporary folder without ending the test process.
struct ApplyEnvironment {
  // The running launcher's executable, inside <name>.app/Contents/MacOS.
  std::function<Result<std::filesystem::path>()> executable;
  // The operating system's temporary folder, where the archive is written.
  std::filesystem::path temp_folder;
  pid_t pid = 0;
  // Starts the freshly installed bundle as a new instance, without waiting for it.
  std::function<Status(const std::filesystem::path& bundle,
                       const std::filesystem::path& executable)>
      relaunch;
  // Ends this process at once with status 0. Tests record the call and return.
  std::function<void()> exit_now;
};

// The environment of the running launcher: its real executable, temporary folder and
// process id, the platform's relaunch and an immediate _exit(0).
ApplyEnvironment launcher_apply_environment();

// Unpacks the verified archive beside the running bundle, swaps the bundles (rolling back if
// the new one cannot be moved in), removes the leftovers, relaunches and ends the process.
// Returns only on failure, or on success when exit_now returns (tests).
Status apply_update_macos(const ArchiveBytes& archive, const ApplyEnvironment& environment);

}  // namespace varnel
