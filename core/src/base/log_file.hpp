#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "base/result.hpp"

namespace varnel::log {

// Where the diagnostic log goes (platform/log_location.hpp chooses it).
struct LogLocation {
  std::filesystem::path file;
  bool chosen_by_user = false;  // VARNEL_LOG_FILE: its folder is the user's, left as it is
};

struct FileSinkOptions {
  LogLocation location;
  // The file is moved aside before a line would take it past this size; `keep` files are
  // kept in all (launcher.log, launcher.log.1, ...), the oldest dropped.
  std::uintmax_t max_bytes = 1024 * 1024;
  int keep = 3;
};

// A sink that appends "2026-01-31T12:00:00.123Z ERROR [pid] text" lines to the file. The
// launcher's own log folder is created private (0700) and the file 0600. Only a plain file of
// this user's in a folder of this user's is written, never one reached through a link.
// Fails when the file cannot be had so; a line that cannot be written later is dropped. Safe
// with several launchers writing and rotating the same file.
Result<Sink> open_file_sink(const FileSinkOptions& options);

// The same lines on standard error, for when there is no file to write to.
Sink standard_error_sink();

}  // namespace varnel::log
