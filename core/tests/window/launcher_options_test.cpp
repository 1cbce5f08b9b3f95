// The real launcher's command-line options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "spawned_process.hpp"
#include "test_support.hpp"

namespace varnel::testing {
namespace {

// Answered without a display, without the single-instance guard and without a log.
TEST(LauncherOptions, VersionAndHelpAnswerOnStandardOutputWithoutADisplay) {
  // One run of the launcher: the arguments after the program name, and what its output must
  // contain.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // phrases of the output
  };
  const Case cases[] = {
      {{"--version"}, {"VARNEL launcher 1.3.7\n"}},
      {{"--automation", "--version"}, {"VARNEL launcher 1.3.7\n"}},
      {{"--help"},
       {"VARNEL launcher 1.3.7", "--version", "--help", "VARNEL_LOG_FILE", "XDG_STATE_HOME",
        "VARNEL_WEB_CONSOLE"}},
  };
  for (const auto& c : cases) {
    // The first argument differs in each case, so it is enough to tell the cases apart in a
    // failure.
    SCOPED_TRACE(c.args.front());
    // A fresh folder for each case, so the emptiness checks at the end see only this run's files.
    // The subfolders must exist beforehand, since is_empty throws on a missing path.
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "runtime");
    std::filesystem::create_directories(dir.path() / "state");
    std::vector<std::string> argv{VARNEL_TEST_LAUNCHER};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Both display variables are unset, so the answer cannot depend on a desktop. The runtime and
    // state folders point into the case's own folder, where the checks below look for a guard or
    // log file.
    auto started = SpawnedProcess::start(
        {argv,
         environment_with({{"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"VARNEL_LOG_FILE", std::nullopt},
                           {"XDG_RUNTIME_DIR", (dir.path() / "runtime").string()},
                           {"XDG_STATE_HOME", (dir.path() / "state").string()}}),
         dir.path() / "output"});
    ASSERT_TRUE(started) << started.error();
    const auto status = started.value()->wait_for_exit(kPatience);
    ASSERT_TRUE(status);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const std::string output = read_file(dir.path() / "output");
    // Keyed on the last argument, so "--automation --version" must also print exactly the version
    // line and nothing more. The help text is checked by its phrases only, which leaves its
    // wording free to change.
    if (c.args.back() == "--version") {
      EXPECT_EQ(output, c.expected.front());
    }
    for (const auto& phrase : c.expected) {
      EXPECT_NE(output.find(phrase), std::string::npos) << output;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "runtime")) << "the guard was touched";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "state")) << "a log was written";
  }
}

}  // namespace
}  // namespace varnel::testing
