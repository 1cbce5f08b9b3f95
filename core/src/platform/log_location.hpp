#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/log_file.hpp"

namespace varnel::platform {

// Where the diagnostic log goes: `VARNEL_LOG_FILE` when set, else the system's place for a
// user's logs: `$XDG_STATE_HOME/varnel/launcher.log` on Linux (`~/.local/state/varnel/
// launcher.log` when unset or not absolute), `~/Library/Logs/VARNEL/launcher.log` on macOS.
// Nothing when there is no home. `environment` looks a variable up (std::getenv in the
// launcher, a table in tests). Each system's file defines it (posix/log_location_linux.cpp).
using Environment = std::function<std::optional<std::string>(const char* name)>;
std::optional<log::LogLocation> default_log_location(const Environment& environment);

}  // namespace varnel::platform
