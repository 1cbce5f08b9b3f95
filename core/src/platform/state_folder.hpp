#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace varnel::platform {

// The folder where the launcher keeps what must outlive a run: $XDG_STATE_HOME/<name> when
// set to an absolute path, else <home>/.local/state/<name>; created with mode 0700 and
// checked to be this user's. (A macOS build uses ~/Library/Application Support/<name>.)
Result<std::filesystem::path> private_state_folder(const std::string& name);

// Opens (creating, mode 0600) the lock file at `path` and waits for its exclusive lock; the
// lock lasts as long as the descriptor. Close-on-exec, so children never hold it.
Result<UniqueFd> lock_exclusively(const std::filesystem::path& path);

// Writes `bytes` to `path` so that a reader finds either the old file or the whole new one:
// a private temporary file beside it, flushed to disk, renamed over it, and the folder
// flushed. Mode 0600.
Status replace_file_atomically(const std::filesystem::path& path, const std::string& bytes);

}  // namespace varnel::platform
