#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/settings.hpp"

namespace varnel {

// The answer to `--version` or `--help`, printed on standard output before anything else
// starts (no display, no single-instance guard, no log). Nothing for any other command line:
// the launcher starts and ignores arguments it does not know, as a second launch's are.
std::optional<std::string> launch_option_answer(const std::vector<std::string>& args,
                                                const Settings& settings);

}  // namespace varnel
