#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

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
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                         ChildStdio stdio);

// Describes a wait status that is not a clean exit 0, e.g. "xdg-open exited with status 4".
std::string exit_description(const std::string& program, int wait_status);
bool exited_cleanly(int wait_status);

// Starts `program` detached from this process (own session, streams to /dev/null, never
// waited for); it outlives the launcher.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The absolute path of the running executable.
Result<std::filesystem::path> current_executable();

// The text of an errno value, as the operating system words it.
std::string os_error_text(int error_number);

}  // namespace varnel::platform
