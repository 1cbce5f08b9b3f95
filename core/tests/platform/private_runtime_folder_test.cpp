// Where the single-instance guard keeps its lock and socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guard_probe.hpp"
#include "platform/single_instance.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using testing::kGuardName;
using testing::mode_of;
using testing::Probe;

// Sets environment variables for one test (the probes inherit them) and restores them.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(PrivateRuntimeFolder, IsTheUsersRuntimeFolderOnlyWhenPrivateElseOneInTheHomeFolder) {
  testing::TempDir dir;
  const auto runtime = dir.path() / "runtime";
  const auto home = dir.path() / "home";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(home);
  ScopedEnvironment environment;
  environment.set("XDG_RUNTIME_DIR", runtime.string());
  environment.set("HOME", home.string());

  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  EXPECT_EQ(platform::private_runtime_folder(kGuardName).value(), runtime);

  // Readable by others: a folder of our own in the home folder instead.
  ::chmod(runtime.c_str(), 0755);
  const auto fallback = home / ".cache" / kGuardName;
  EXPECT_EQ(platform::private_runtime_folder(kGuardName).value(), fallback);
  EXPECT_EQ(mode_of(fallback), 0700u);

  // A fallback that is not private is refused, never loosened or reused.
  ::chmod(fallback.c_str(), 0777);
  EXPECT_FALSE(platform::private_runtime_folder(kGuardName).ok());
}

// The socket's path in a deep home folder is far longer than a socket address can hold; the
// guard still works, so a second launch never starts a second launcher.
TEST(PrivateRuntimeFolder, AHomePathOfTwoHundredCharactersStillGuardsWithoutARuntimeFolder) {
  testing::TempDir dir;
  auto home = dir.path();
  while (home.string().size() < 200) home /= "deeper";
  home = std::filesystem::path(home.string().substr(0, 200));
  std::filesystem::create_directories(home);
  ASSERT_EQ(home.string().size(), 200u);
  ScopedEnvironment environment;
  environment.set("XDG_RUNTIME_DIR", std::nullopt);
  environment.set("HOME", home.string());

  Probe first("-", dir.path() / "first");
  ASSERT_EQ(first.line(), "primary");
  const auto socket = home / ".cache" / kGuardName / (std::string(kGuardName) + ".sock");
  EXPECT_GT(socket.string().size(), sizeof(sockaddr_un::sun_path));
  EXPECT_EQ(mode_of(socket), 0600u);
  Probe second("-", dir.path() / "second", {"--from-deep-home"});
  EXPECT_EQ(second.line(), "handed-over");
  EXPECT_EQ(second.finish(), 0);
  EXPECT_TRUE(testing::wait_until([&] {
    return std::filesystem::exists(dir.path() / "first") &&
           testing::read_file(dir.path() / "first").find("--from-deep-home") != std::string::npos;
  }));
  EXPECT_EQ(first.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// Without a runtime folder the guard must live where no other user can take its name first.
// A folder of the guard's old name in the shared temporary folder, made by someone else,
// used to switch the guard off for every launch.
TEST(PrivateRuntimeFolder, AnotherUsersFolderInTheTemporaryFolderCannotSwitchTheGuardOff) {
  testing::TempDir dir;
  const auto temp = dir.path() / "tmp";
  const auto home = dir.path() / "home";
  const auto taken = temp / (std::string(kGuardName) + "-" + std::to_string(::getuid()));
  std::filesystem::create_directories(taken);
  std::filesystem::create_directories(home);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);  // nobody's
  } else {
    ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);  // as good as anybody's
  }
  ScopedEnvironment environment;
  environment.set("XDG_RUNTIME_DIR", std::nullopt);
  environment.set("TMPDIR", temp.string());
  environment.set("HOME", home.string());

  Probe first("-", dir.path() / "first");
  EXPECT_EQ(first.line(), "primary");
  Probe second("-", dir.path() / "second");
  EXPECT_EQ(second.line(), "handed-over");
  EXPECT_EQ(second.finish(), 0);
  EXPECT_EQ(first.finish(), 0);
}

}  // namespace
}  // namespace varnel
