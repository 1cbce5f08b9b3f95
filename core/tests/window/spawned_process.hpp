#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varnel::testing {

// The current environment with `changes` applied: a value sets a variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;
std::vector<std::string> environment_with(const EnvChanges& changes);

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is looked up on the search path
  std::vector<std::string> env;   // the whole environment of the child
  std::filesystem::path output;   // standard output and error go here; empty: /dev/null
  int descriptor_3 = -1;          // handed to the child as its descriptor 3
};

// A child process in a process group of its own. Dropping it ends the whole group (the
// process and everything it started that did not leave the group) and reaps the child, so a
// failing test leaves nothing running.
class SpawnedProcess {
 public:
  static Result<std::unique_ptr<SpawnedProcess>> start(const SpawnOptions& options);
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the process is still running; reaps it when it has ended.
  bool running();
  // Waits until the process ends; returns its raw wait status, or nullopt if it kept running.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  void terminate();

 private:
  explicit SpawnedProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> status_;
};

// Every running process whose executable is `program` (compared through /proc/<pid>/exe).
std::vector<pid_t> processes_running(const std::filesystem::path& program);
pid_t parent_of(pid_t pid);

}  // namespace varnel::testing
