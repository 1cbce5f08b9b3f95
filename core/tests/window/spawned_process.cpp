/*
 * Starts child processes for the tests, tracks their exit and cleans up after them. A child is
 * spawned as leader of its own process group, with its output sent to a file or discarded. Its
 * exit status is collected once, by a non-blocking wait that the other members go through, and
 * kept from then on. Destruction ends the whole group, politely first. Separate helpers build a
 * child's environment and look up processes in /proc.
 */
#include "spawned_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string_view>

#include "test_support.hpp"

extern char** environ;

namespace varnel::testing {

std::vector<std::string> environment_with(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    // Changed names are left out here even when they get a new value below, so a replaced PATH
    // appears once, not twice.
    if (!changes.contains(name)) env.emplace_back(text);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

namespace {

// The pointers borrow the strings' buffers, so `texts` must stay alive and unmodified while they
// are used. The closing null marks the end of the list for the spawn call.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<std::unique_ptr<SpawnedProcess>> SpawnedProcess::start(const SpawnOptions& options) {
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = options.env;
  const std::string output = options.output.empty() ? "/dev/null" : options.output.string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the open above, since it copies whatever descriptor 1 is by then.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (options.descriptor_3 >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.descriptor_3, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid, which lets the destructor signal
  // `-pid_`.
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv.front().c_str(), &actions, &attributes,
                                   pointers_to(argv).data(), pointers_to(env).data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail("cannot start " + argv.front() + ": " + std::to_string(error));
  return std::unique_ptr<SpawnedProcess>(new SpawnedProcess(pid));
}

bool SpawnedProcess::running() {
  if (status_) return false;
  int status = 0;
  // Returns 0 while the child still runs. A child can be reaped only once, hence the stored
  // status.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return !status_;
}

std::optional<int> SpawnedProcess::wait_for_exit(std::chrono::milliseconds limit) {
  wait_until([this] { return !running(); }, limit);
  return status_;
}

void SpawnedProcess::terminate() {
  if (running()) ::kill(pid_, SIGTERM);
}

SpawnedProcess::~SpawnedProcess() {
  if (running()) {
    ::kill(-pid_, SIGTERM);
    if (!wait_for_exit(std::chrono::seconds(10))) ::kill(-pid_, SIGKILL);
  }
  // Whatever the process left behind in its group goes too.
  ::kill(-pid_, SIGKILL);
  // Still unset only if the child outlasted the ten seconds; after SIGKILL a blocking wait reaps
  // it.
  if (!status_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::vector<pid_t> processes_running(const std::filesystem::path& program) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    // A process that has ended or may not be inspected is skipped. The match is exact, so
    // `program` must be the resolved path.
    if (!unreadable && exe == program) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// For "PPid:\t42" the text after the colon is "\t42", and stol skips the tab. A pid that no longer
// exists gives -1.
pid_t parent_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  return -1;
}

}  // namespace varnel::testing
