#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "base/result.hpp"
#include "platform/unique_fd.hpp"

// Child processes, on POSIX systems (Linux and macOS alike). Every descriptor the launcher
// opens is close-on-exec, so children inherit only the streams given to them here.
namespace varnel::platform {

struct PipedChild {
  pid_t pid = -1;
  UniqueFd input;   // write end of the child's standard input
  UniqueFd output;  // read end of its standard output
  UniqueFd errors;  // read end of its standard error
};

// Starts `program` (a path) with `args`, its three standard streams piped to us; the
// environment and working directory are inherited.
Result<PipedChild> spawn_piped(const std::filesystem::path& program,
                               const std::vector<std::string>& args);

enum class ChildStdio {
  Inherit,  // the launcher's own streams
  Null,     // no input, output and errors discarded
};

// Runs `program` (looked up on the search path when it has no slash) and waits for it.
// The result is the raw wait status; use exit_description() to turn a failure into text.
// When `errors_to` names a file, the child's standard error goes there instead.
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                         ChildStdio stdio, const std::filesystem::path& errors_to = {});

// Describes a wait status that is not a clean exit 0, e.g. "xdg-open exited with status 4".
std::string exit_description(const std::string& program, int wait_status);
bool exited_cleanly(int wait_status);

// Starts `program` detached from this process (own session, streams to /dev/null, never
// waited for); it outlives the launcher.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Starts `program` in a session of its own, its streams on /dev/null, as a child of this
// process so that its end can be seen: an exec that fails is an exit with status 127.
Result<pid_t> spawn_watched(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

// The child's wait status once it has ended (reaped then), or none while it runs.
std::optional<int> ended_child(pid_t pid);

// Kills the child and reaps it.
void kill_child(pid_t pid);

// The absolute path of the running executable (defined with the other system-specific calls,
// in posix/os_linux.cpp; macOS: _NSGetExecutablePath, then realpath).
Result<std::filesystem::path> current_executable();

using varnel::os_error_text;

}  // namespace varnel::platform
