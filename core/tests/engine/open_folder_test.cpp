/*
 * Drives the open_folder command through the registered command table with real child processes as
 * openers. One test checks how a failed start or a non-zero exit becomes the command's error; the
 * other checks the exact argument the opener receives. Neither needs the folder to exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine_commands.hpp"
#include "scripted_folders.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using testing::ScriptedFolders;

TEST(OpenFolder, ReportsTheOpenerStartErrorOrItsExitStatus) {
  struct Case {
    const char* program;
    const char* error;  // nullptr: success; else the expected beginning of the error
  };
  const Case cases[] = {
      {"true", nullptr},
      {"false", "false exited with status 1"},
      {"varnel-no-such-opener", "varnel-no-such-opener: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EngineState engine;
    platform::Opener opener{c.program};
    ScriptedFolders folders;
    testing::RecordedCommands commands;
    register_engine_commands(commands, {engine, opener, folders});
    Args args;
    args.set("path", "/no/such/folder");
    auto result = commands.call("open_folder", args);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.ok());
    } else {
      ASSERT_FALSE(result.ok());
      // Compares the beginning only, so the error may carry more text after it.
      EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    }
  }
}

TEST(OpenFolder, GivesTheOpenerThePathAsAPathEvenWhenItLooksLikeAnOption) {
  testing::TempDir dir;
  // The script writes its arguments, one per line, to a file beside itself named after it with
  // ".args" added. Each run overwrites that file, so it shows the latest call.
  const auto recorder = dir.write("opener", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
  // The script cannot be started as a program without execute permission.
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  // A path starting with a dash gets "./" in front, so "-n" arrives as "./-n" and still names the
  // same folder; other paths pass unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/VARNEL", "/home/u/VARNEL\n"},
      {"relative/VARNEL", "relative/VARNEL\n"},
      {"-n", "./-n\n"},
      {"--help", "./--help\n"},
      {"-", "./-\n"},
  };
  for (const auto& [path, received] : cases) {
    SCOPED_TRACE(path);
    EngineState engine;
    platform::Opener opener{recorder.string()};
    ScriptedFolders folders;
    testing::RecordedCommands commands;
    register_engine_commands(commands, {engine, opener, folders});
    Args args;
    args.set("path", path);
    ASSERT_TRUE(commands.call("open_folder", args).ok());
    // Reading at once relies on open_folder returning after the opener has ended.
    EXPECT_EQ(testing::read_file(recorder.string() + ".args"), received);
  }
}

}  // namespace
}  // namespace varnel
