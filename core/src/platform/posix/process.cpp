/*
 * Starts child programs through posix_spawn and collects their wait statuses. The start functions
 * list what the child's streams should be, and spawn() runs the program with that list and the
 * shared signal attributes. After that the child has to be reaped: run_and_wait blocks for it,
 * spawn_detached leaves it to a background thread, and spawn_piped and spawn_watched leave it to
 * the caller, who can use ended_child or kill_child. Statuses are handed on raw, for
 * exited_cleanly and exit_description to read.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/posix/os.hpp"

extern char** environ;

namespace varnel::platform {
namespace {

// The pointers borrow from `program` and `args`, so both must outlive the vector's use. The
// closing null marks the end of the list for the system.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// posix_spawn attributes shared by every child: default signal handling (the launcher
// ignores SIGPIPE, its children should not inherit that) and an empty signal mask.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool new_session) {
    ::posix_spawnattr_init(&attr_);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Exec resets caught signals by itself but keeps ignored ones ignored, so SIGPIPE has to be
    // named here.
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setsigmask(&attr_, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(POSIX_SPAWN_SETSID)
    // A new session has no controlling terminal, so Ctrl-C in the launcher's terminal does not
    // reach the child.
    if (new_session) flags |= POSIX_SPAWN_SETSID;
#else
    (void)new_session;
#endif
    ::posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  void dup_to(int fd, int target) { ::posix_spawn_file_actions_adddup2(&actions_, fd, target); }
  void open_null(int target, int flags) {
    ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0);
  }
  // Empties an existing file, and the open fails when the last part of the path is a symbolic
  // link.
  void open_file(int target, const std::filesystem::path& file) {
    ::posix_spawn_file_actions_addopen(&actions_, target, file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const FileActions& actions, const SpawnAttributes& attributes,
                    bool search_path) {
  auto argv = make_argv(program, args);
  pid_t pid = -1;
  const int error = search_path ? ::posix_spawnp(&pid, program.c_str(), actions.get(),
                                                 attributes.get(), argv.data(), environ)
                                : ::posix_spawn(&pid, program.c_str(), actions.get(),
                                                attributes.get(), argv.data(), environ);
  // posix_spawn returns its error number, so the text comes from that and not from errno.
  if (error != 0) return fail(os_error_text(error));
  return pid;
}

// A child in a session of its own, its streams on /dev/null.
Result<pid_t> spawn_in_own_session(const std::string& program, const std::vector<std::string>& args,
                                   bool search_path) {
  FileActions actions;
  actions.open_null(STDIN_FILENO, O_RDONLY);
  actions.open_null(STDOUT_FILENO, O_WRONLY);
  actions.open_null(STDERR_FILENO, O_WRONLY);
  return spawn(program, args, actions, SpawnAttributes(true), search_path);
}

}  // namespace

Result<PipedChild> spawn_piped(const std::filesystem::path& program,
                               const std::vector<std::string>& args) {
  auto input = os::cloexec_pipe();
  if (!input) return fail(input.error());
  auto output = os::cloexec_pipe();
  if (!output) return fail(output.error());
  auto errors = os::cloexec_pipe();
  if (!errors) return fail(errors.error());

  // dup2 clears close-on-exec on the copies, so the child keeps its three streams while the
  // original pipe ends close at exec. The launcher's copies of the child's ends go with the locals
  // on return; if they stayed open, reading the output would not reach end of stream after the
  // child ends.
  FileActions actions;
  actions.dup_to(input.value().read.get(), STDIN_FILENO);
  actions.dup_to(output.value().write.get(), STDOUT_FILENO);
  actions.dup_to(errors.value().write.get(), STDERR_FILENO);
  auto pid = spawn(program.string(), args, actions, SpawnAttributes(false), false);
  if (!pid) return fail(pid.error());
  return PipedChild{pid.value(), std::move(input.value().write), std::move(output.value().read),
                    std::move(errors.value().read)};
}

// Gives the raw wait status, not the exit code: on Linux a child that exits with 3 yields 768 (3 *
// 256).
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                         ChildStdio stdio, const std::filesystem::path& errors_to) {
  FileActions actions;
  if (stdio == ChildStdio::Null) {
    actions.open_null(STDIN_FILENO, O_RDONLY);
    actions.open_null(STDOUT_FILENO, O_WRONLY);
    actions.open_null(STDERR_FILENO, O_WRONLY);
  }
  // File actions run in the order they were added, so this file replaces the /dev/null just put on
  // stderr.
  if (!errors_to.empty()) actions.open_file(STDERR_FILENO, errors_to);
  auto pid = spawn(program, args, actions, SpawnAttributes(false), true);
  if (!pid) return fail(pid.error());
  int status = 0;
  while (::waitpid(pid.value(), &status, 0) == -1) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return status;
}

bool exited_cleanly(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string exit_description(const std::string& program, int wait_status) {
  if (WIFEXITED(wait_status)) {
    return program + " exited with status " + std::to_string(WEXITSTATUS(wait_status));
  }
  if (WIFSIGNALED(wait_status)) {
    return program + " was ended by signal " + std::to_string(WTERMSIG(wait_status));
  }
  return program + " ended abnormally";
}

// Success means only that the child started; its exit status is discarded. A bare name such as
// "xdg-open" is looked up in PATH, while "/usr/bin/open" is run as given.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  auto pid = spawn_in_own_session(program, args, program.find('/') == std::string::npos);
  if (!pid) return fail(pid.error());
  // Reap it in the background so it never lingers as a zombie of the launcher.
  const pid_t child = pid.value();
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

Result<pid_t> spawn_watched(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  return spawn_in_own_session(program.string(), args, false);
}

// Polls without blocking: nothing while the child runs, its status once it has ended. That call
// also reaps it, so a further call finds no child and gives the fallback, which exited_cleanly
// rejects.
std::optional<int> ended_child(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return status;
    if (reaped == 0) return std::nullopt;
    if (errno == EINTR) continue;
    // Not our child (any more): it counts as ended, without a status of its own.
    return 0x7f00;
  }
}

// For a child not yet reaped: once ended_child has returned a status, the pid may belong to
// another process. SIGKILL cannot be caught or ignored, so the wait below needs no time limit of
// its own.
void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
}

}  // namespace varnel::platform
