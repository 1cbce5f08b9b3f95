#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "base/result.hpp"

namespace varnel::log {

// Where the diagnostic log goes: `VARNEL_LOG_FILE` when set, else
// `$XDG_STATE_HOME/varnel/launcher.log` (`~/.local/state/varnel/launcher.log` when unset or not
// absolute; `~/Library/Logs/VARNEL/launcher.log` on macOS). Nothing when there is no home.
// `environment` looks a variable up (std::getenv in the launcher, a table in tests).
struct LogLocation {
  std::filesystem::path file;
  bool chosen_by_user = false;  // VARNEL_LOG_FILE: its folder is the user's, left as it is
};
using Environment = std::function<std::optional<std::string>(const char* name)>;
std::optional<LogLocation> default_log_location(const Environment& environment);

struct FileSinkOptions {
  LogLocation location;
  // The file is moved aside before a line would take it past this size; `keep` files are
  // kept in all (launcher.log, launcher.log.1, ...), the oldest dropped.
  std::uintmax_t max_bytes = 1024 * 1024;
  int keep = 3;
};

// A sink that appends "2026-01-31T12:00:00.123Z ERROR [pid] text" lines to the file. The
// launcher's own log folder is created private (0700) and the file 0600. Fails when the file
// cannot be opened; a line that cannot be written later is dropped.
Result<Sink> open_file_sink(const FileSinkOptions& options);

}  // namespace varnel::log
