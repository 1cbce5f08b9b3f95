/*
 * Starts the probe program as a real child process and talks to it through pipes: commands go to
 * its input, and its output is gathered in a buffer and handed out line by line. Every way of
 * ending the child goes through wait(), which collects its exit status and marks it reaped, so the
 * destructor kills only a child that is still unreaped.
 */
#include "guard_probe.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "test_support.hpp"

namespace varnel::testing {

Probe::Probe(const std::filesystem::path& folder, const std::filesystem::path& report,
             std::vector<std::string> extra, int wait_ms) {
  std::vector<std::string> args{folder.string(), kGuardName, std::to_string(wait_ms),
                                report.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = platform::spawn_piped(VARNEL_TEST_PROBE, args);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  if (child) child_ = std::move(child).value();
}

Probe::~Probe() {
  // kill() takes zero and negative ids as groups of processes, so only a positive pid may reach
  // it.
  if (!reaped_ && child_.pid > 0) {
    ::kill(child_.pid, SIGKILL);
    wait();
  }
}

std::string Probe::line() {
  // One deadline covers the whole line, however many reads it takes.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (buffer_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{child_.output.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return {};
    char chunk[256];
    const ssize_t got = ::read(child_.output.get(), chunk, sizeof chunk);
    if (got <= 0) return {};
    // A read may bring more than one line or only part of one; what follows the first newline
    // stays buffered for the next call.
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
  const auto end = buffer_.find('\n');
  std::string out = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return out;
}

void Probe::send(const std::string& command) {
  const std::string line = command + "\n";
  ASSERT_EQ(::write(child_.input.get(), line.data(), line.size()),
            static_cast<ssize_t>(line.size()));
}

int Probe::finish() {
  // Closing the pipe gives the child end of input, so this must come before the wait or a primary
  // would never end.
  child_.input.reset();
  return wait();
}

void Probe::crash() {
  ::kill(child_.pid, SIGKILL);
  wait();
}

bool Probe::running() const { return !reaped_ && ::kill(child_.pid, 0) == 0; }

int Probe::wait() {
  int status = 0;
  while (::waitpid(child_.pid, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // Death by a signal is reported as the shell does it: SIGKILL, number 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

}  // namespace varnel::testing
