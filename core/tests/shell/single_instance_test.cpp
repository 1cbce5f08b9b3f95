/*
 * Starts real processes that compete for the single-instance guard and judges them by what they
 * print, the files they leave and how they end. A Probe wraps one process: output arrives through
 * line(), commands go in through send(), and finish() or crash() ends it in an orderly or abrupt
 * way. The fixture gives a test its own folder, so the lock and socket there come from that test.
 * A probe's first line tells its role, so the tests read it before going on. The last test starts
 * no process and checks how the folder is chosen.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/engine_state.hpp"
#include "platform/posix/single_instance.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

constexpr const char* kName = "com.marrowfen.kestrovelauncher";

// One real process taking the guard (single_instance_probe), with its standard streams piped
// to the test.
class Probe {
 public:
  // The probe takes folder, name, wait in milliseconds and report path by position, so the extra
  // arguments must follow them.
  Probe(const std::filesystem::path& folder, const std::filesystem::path& report,
        std::vector<std::string> extra = {}, int wait_ms = 10000) {
    std::vector<std::string> args{folder.string(), kName, std::to_string(wait_ms), report.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = platform::spawn_piped(VARNEL_TEST_PROBE, args);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (child) child_ = std::move(child).value();
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    // A pid of 0 or below would make kill reach a whole process group or more, and a reaped pid
    // may already belong to another process.
    if (!reaped_ && child_.pid > 0) {
      ::kill(child_.pid, SIGKILL);
      wait();
    }
  }

  pid_t pid() const { return child_.pid; }

  // The next line the probe prints, or "" when none comes in time.
  std::string line() {
    // One deadline covers the whole line, so output that trickles in does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (buffer_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{child_.output.get(), POLLIN, 0};
      // The time left is checked first because a negative timeout makes poll wait without end.
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[256];
      const ssize_t got = ::read(child_.output.get(), chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    const auto end = buffer_.find('\n');
    std::string out = buffer_.substr(0, end);
    // One read may bring several lines: "a\nb\n" returns "a" and keeps "b\n" for the next call.
    buffer_.erase(0, end + 1);
    return out;
  }

  void send(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(::write(child_.input.get(), line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
  }

  // Closes its input (a primary then ends) and returns its exit status.
  int finish() {
    // The pipe must close before the wait, which has no time limit: a primary whose input is still
    // open would keep it blocked.
    child_.input.reset();
    return wait();
  }

  void crash() {
    ::kill(child_.pid, SIGKILL);
    // Waiting makes sure the process is gone, and its descriptors with it, before the test looks
    // at what remains.
    wait();
  }

  bool running() const { return !reaped_ && ::kill(child_.pid, 0) == 0; }

 private:
  int wait() {
    int status = 0;
    while (::waitpid(child_.pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // A death by signal maps to 128 plus its number, as in a shell, so SIGKILL (9) gives 137 and
    // cannot pass for a clean 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  platform::PipedChild child_;
  std::string buffer_;
  bool reaped_ = false;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    folder_ = dir_.path() / "run";
    std::filesystem::create_directory(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    ignore_broken_pipe_signal();
  }
  std::filesystem::path socket() const { return folder_ / (std::string(kName) + ".sock"); }
  std::filesystem::path lock() const { return folder_ / (std::string(kName) + ".lock"); }
  std::filesystem::path report(const char* name) const { return dir_.path() / name; }

  testing::TempDir dir_;
  std::filesystem::path folder_;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at the file itself, so a symbolic link is not followed to its target. The mask
  // below drops the type bits and leaves, for example, 0600.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST_F(SingleInstanceTest, ASecondLaunchHandsOverItsArgumentsAndEnds) {
  Probe first(folder_, report("first"));
  ASSERT_EQ(first.line(), "primary");
  EXPECT_EQ(mode_of(socket()), 0600u);
  EXPECT_EQ(mode_of(lock()), 0600u);

  Probe second(folder_, report("second"), {"--flag", "two words"});
  EXPECT_EQ(second.line(), "handed-over");
  EXPECT_EQ(second.finish(), 0);
  Probe third(folder_, report("third"));
  EXPECT_EQ(third.line(), "handed-over");
  EXPECT_EQ(third.finish(), 0);

  // The first process writes its report in its own time. Two hand-overs make two newlines, and
  // counting them keeps a half-written line from being parsed.
  ASSERT_TRUE(testing::wait_until([&] {
    if (!std::filesystem::exists(report("first"))) return false;
    const std::string text = testing::read_file(report("first"));
    return std::count(text.begin(), text.end(), '\n') == 2;
  }));
  std::ifstream lines(report("first"));
  std::string line;
  std::getline(lines, line);
  const auto handed = nlohmann::json::parse(line);
  EXPECT_EQ(handed.at("args"), (nlohmann::json{"--flag", "two words"}));
  EXPECT_EQ(handed.at("cwd"), std::filesystem::current_path().string());
  EXPECT_TRUE(first.running());

  // The owner's orderly end removes the socket; the lock file stays for the next owner.
  EXPECT_EQ(first.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket()));
  EXPECT_TRUE(std::filesystem::exists(lock()));
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsReplaced) {
  {
    Probe crashed(folder_, report("crashed"));
    ASSERT_EQ(crashed.line(), "primary");
    crashed.crash();
  }
  ASSERT_TRUE(std::filesystem::exists(socket())) << "a crash leaves the socket behind";

  Probe next(folder_, report("next"));
  EXPECT_EQ(next.line(), "primary");
  Probe later(folder_, report("later"));
  EXPECT_EQ(later.line(), "handed-over") << "the replaced socket answers";
  EXPECT_EQ(later.finish(), 0);
  EXPECT_EQ(next.finish(), 0);
}

TEST_F(SingleInstanceTest, AStaleSocketFileWithoutAnOwnerIsReplaced) {
  // A socket file nobody listens on, as an old release or another tool might leave it.
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket().c_str());
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    // Binding creates the file, and closing the descriptor at the end of the block does not remove
    // it.
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  Probe probe(folder_, report("probe"));
  EXPECT_EQ(probe.line(), "primary");
  EXPECT_EQ(probe.finish(), 0);
}

TEST_F(SingleInstanceTest, ARestartedLauncherWinsWhileTheOldOneIsStillEnding) {
  Probe old(folder_, report("old"));
  ASSERT_EQ(old.line(), "primary");
  // The input stays open until finish(), which keeps the old process alive while the new one takes
  // over.
  old.send("restart");
  ASSERT_EQ(old.line(), "restarted");
  // The fresh instance reports, then ends on its own (its input is empty).
  const auto outcome = report("old.next.outcome");
  ASSERT_TRUE(testing::wait_until([&] {
    return std::filesystem::exists(outcome) &&
           testing::read_file(outcome).find('\n') != std::string::npos;
  }));
  EXPECT_EQ(testing::read_file(outcome), "primary\n");
  EXPECT_TRUE(old.running()) << "the old launcher had not ended yet";
  EXPECT_EQ(old.finish(), 0);
}

TEST_F(SingleInstanceTest, ChildProcessesHoldNeitherTheLockNorTheSocket) {
  pid_t child = -1;
  {
    Probe owner(folder_, report("owner"));
    ASSERT_EQ(owner.line(), "primary");
    owner.send("child");
    const std::string started = owner.line();
    ASSERT_EQ(started.rfind("child ", 0), 0u) << started;
    // "child 4711" gives 4711, as the number starts at index 6.
    child = std::stoi(started.substr(6));
    // A kill leaves no chance for an orderly release, so the lock comes free only if no other
    // process has a copy of its descriptor.
    owner.crash();
  }
  ASSERT_EQ(::kill(child, 0), 0) << "the child outlives its parent";
  // An inherited lock would outlast the 2000 ms wait, and this probe would not become primary.
  Probe next(folder_, report("next"), {}, 2000);
  EXPECT_EQ(next.line(), "primary");
  ::kill(child, SIGKILL);
  EXPECT_EQ(next.finish(), 0);
}

TEST_F(SingleInstanceTest, AnOwnerThatNeverAnswersLeavesTheLaunchToRunAlone) {
  // Something holds the lock but never listens: the launch gives up after its wait.
  platform::UniqueFd held(::open(lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  Probe probe(folder_, report("probe"), {}, 300);
  EXPECT_EQ(probe.line(), "unguarded: the running launcher did not answer");
}

TEST(PrivateRuntimeFolder, IsTheUsersRuntimeFolderOnlyWhenPrivate) {
  testing::TempDir dir;
  const auto runtime = dir.path() / "runtime";
  const auto temp = dir.path() / "tmp";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(temp);
  const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* saved_temp = std::getenv("TMPDIR");
  // setenv may invalidate what getenv returned, so the values are copied first. The pointers serve
  // later just to tell an unset variable from an empty one.
  const std::string old_runtime = saved_runtime ? saved_runtime : "";
  const std::string old_temp = saved_temp ? saved_temp : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("TMPDIR", temp.c_str(), 1);

  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  EXPECT_EQ(platform::private_runtime_folder(kName).value(), runtime);

  // Readable by others: a folder of our own under the temporary folder instead.
  ::chmod(runtime.c_str(), 0755);
  const auto fallback = temp / (std::string(kName) + "-" + std::to_string(::getuid()));
  EXPECT_EQ(platform::private_runtime_folder(kName).value(), fallback);
  EXPECT_EQ(mode_of(fallback), 0700u);

  // A fallback that is not private is refused, never loosened or reused.
  ::chmod(fallback.c_str(), 0777);
  // The runtime folder is still 0755 here, so neither candidate is left.
  EXPECT_FALSE(platform::private_runtime_folder(kName).ok());

  if (saved_runtime)
    ::setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  if (saved_temp)
    ::setenv("TMPDIR", old_temp.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace varnel
