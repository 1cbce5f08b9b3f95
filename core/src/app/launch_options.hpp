#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/settings.hpp"

namespace varnel {

inline constexpr const char* kAutomationFlag = "--automation";
inline constexpr const char* kAutomationRefused = "--automation is not available in release builds";

// Whether this build may let a WebDriver session drive its window: development and test
// builds only, never a release.
#ifdef NDEBUG
inline constexpr bool kAutomationBuild = false;
#else
inline constexpr bool kAutomationBuild = true;
#endif

// Whether the launch asks for automation; kAutomationRefused when it does and the build
// does not allow it, so a release launcher started so ends instead of opening its window.
Result<bool> automation_requested(const std::vector<std::string>& args, bool build_allows);

// The answer to `--version` or `--help`, printed on standard output before anything else
// starts (no display, no single-instance guard, no log). Nothing for any other command line:
// the launcher starts and ignores arguments it does not know, as a second launch's are.
std::optional<std::string> launch_option_answer(const std::vector<std::string>& args,
                                                const Settings& settings);

}  // namespace varnel
