#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "engine/engine_state.hpp"
#include "guard_probe.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using testing::kGuardName;
using testing::mode_of;
using testing::Probe;

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    folder_ = dir_.path() / "run";
    std::filesystem::create_directory(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    ignore_broken_pipe_signal();
  }
  std::filesystem::path socket() const { return folder_ / (std::string(kGuardName) + ".sock"); }
  std::filesystem::path lock() const { return folder_ / (std::string(kGuardName) + ".lock"); }
  std::filesystem::path report(const char* name) const { return dir_.path() / name; }

  testing::TempDir dir_;
  std::filesystem::path folder_;
};

// Connections a misbehaving local program holds open on the guard's socket.
class Hostile {
 public:
  Hostile() = default;
  Hostile(const Hostile&) = delete;
  Hostile& operator=(const Hostile&) = delete;
  ~Hostile() {
    if (trickler_.joinable()) {
      stop_write_.reset();
      trickler_.join();
    }
  }

  // Connects and then says nothing. Non-blocking, so a full backlog cannot stall the test.
  void connect_idle(const std::filesystem::path& socket) {
    auto fd = connect_to(socket);
    if (fd) idle_.push_back(std::move(fd));
  }

  // Sends the start of a hand-over one byte at a time, a byte every 100 ms, until dropped.
  void trickle(const std::filesystem::path& socket) {
    platform::UniqueFd fd = connect_to(socket);
    ASSERT_TRUE(fd);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::UniqueFd stop_read(ends[0]);
    stop_write_.reset(ends[1]);
    trickler_ = std::thread([fd = std::move(fd), stop = std::move(stop_read)] {
      const std::string message = R"({"args":["slow"],"cwd":"/"})";
      for (std::size_t i = 0;; i = (i + 1) % message.size()) {
        pollfd stopped{stop.get(), POLLIN, 0};
        // Pacing the bytes, not waiting for a condition: the stop pipe ends it at once.
        if (::poll(&stopped, 1, 100) != 0) return;
        if (::send(fd.get(), &message[i], 1, MSG_NOSIGNAL) != 1) return;
      }
    });
  }

 private:
  static platform::UniqueFd connect_to(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return {};
    }
    return fd;
  }

  std::vector<platform::UniqueFd> idle_;
  platform::UniqueFd stop_write_;
  std::thread trickler_;
};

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
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  Probe probe(folder_, report("probe"));
  EXPECT_EQ(probe.line(), "primary");
  EXPECT_EQ(probe.finish(), 0);
}

TEST_F(SingleInstanceTest, ARestartedLauncherWinsWhileTheOldOneIsStillEnding) {
  Probe old(folder_, report("old"));
  ASSERT_EQ(old.line(), "primary");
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
    child = std::stoi(started.substr(6));
    owner.crash();
  }
  ASSERT_EQ(::kill(child, 0), 0) << "the child outlives its parent";
  Probe next(folder_, report("next"), {}, 2000);
  EXPECT_EQ(next.line(), "primary");
  ::kill(child, SIGKILL);
  EXPECT_EQ(next.finish(), 0);
}

// Whatever was done to the guard's folder or socket, a second launch hands over and ends.
TEST_F(SingleInstanceTest, ASecondLaunchHandsOverWhateverIsDoneToTheGuard) {
  struct Fault {
    const char* name;
    std::function<void(Hostile&)> before_owner;  // done to the folder before the owner starts
    std::function<void(Hostile&)> while_owner;   // done while the owner runs
    std::vector<std::string> args;               // of the second launch
  };
  const auto nothing = [](Hostile&) {};
  const Fault faults[] = {
      {"arguments over 64 KiB",
       nothing,
       nothing,
       {std::string(100 * 1024, 'a'), std::string(30 * 1024, 'b')}},
      {"a symbolic link planted at the lock path",
       [&](Hostile&) { ASSERT_EQ(::symlink(report("planted-target").c_str(), lock().c_str()), 0); },
       nothing,
       {}},
      {"a folder with files in it at the lock path",
       [&](Hostile&) {
         std::filesystem::create_directories(lock() / "inner");
         std::ofstream(lock() / "inner" / "file") << "x";
       },
       nothing,
       {}},
      {"another user's file at the lock path",
       [&](Hostile&) {
         std::ofstream(lock()).flush();
         ::chmod(lock().c_str(), 0666);
         // Only root can give a file away; elsewhere this round checks our own plain file.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(lock().c_str(), 65534, 65534), 0);
         }
       },
       nothing,
       {}},
      {"idle connections held open",
       nothing,
       [&](Hostile& hostile) {
         for (int i = 0; i < 100; ++i) hostile.connect_idle(socket());
       },
       {}},
      {"a connection that trickles its message",
       nothing,
       [&](Hostile& hostile) { hostile.trickle(socket()); },
       {}},
  };
  int round = 0;
  // One fault per round; an ASSERT ends only its round.
  const auto run = [&](const Fault& fault) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    const auto owner_report = report(("owner" + std::to_string(++round)).c_str());
    Hostile hostile;
    fault.before_owner(hostile);
    Probe owner(folder_, owner_report);
    ASSERT_EQ(owner.line(), "primary");
    fault.while_owner(hostile);

    Probe second(folder_, report("second"), fault.args);
    EXPECT_EQ(second.line(), "handed-over");
    EXPECT_EQ(second.finish(), 0);
    ASSERT_TRUE(testing::wait_until([&] {
      return std::filesystem::exists(owner_report) &&
             testing::read_file(owner_report).find('\n') != std::string::npos;
    }));
    EXPECT_EQ(nlohmann::json::parse(testing::read_file(owner_report)).at("args"),
              nlohmann::json(fault.args));
    EXPECT_FALSE(std::filesystem::exists(report("planted-target"))) << "a link is never followed";
    struct stat info {};
    ASSERT_EQ(::lstat(lock().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
        << "the lock is a plain file of our own";
    EXPECT_TRUE(owner.running());
    EXPECT_EQ(owner.finish(), 0);
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    run(fault);
  }
}

TEST_F(SingleInstanceTest, ALaunchWaitsForALockHolderThatDoesNotAnswerAndThenTakesOver) {
  // Something holds the lock but never answers: the launch says it is waiting, never runs
  // beside it, and becomes the owner once the lock is free.
  platform::UniqueFd held(::open(lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  Probe probe(folder_, report("probe"), {}, 300);
  EXPECT_EQ(probe.line(), "waiting");
  EXPECT_TRUE(probe.running());
  held.reset();
  EXPECT_EQ(probe.line(), "primary");
  EXPECT_EQ(probe.finish(), 0);
}

}  // namespace
}  // namespace varnel
