/*
 * Drives the engine and workspace commands by name through a command recorder, with a scripted
 * folder chooser in place of a dialog. No test here starts the engine, so the replies checked are
 * the cancelled choice and the failure to send.
 */
#include <gtest/gtest.h>

#include "engine/engine_commands.hpp"
#include "scripted_folders.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using nlohmann::json;
using testing::ScriptedFolders;

Args args_of(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
  Args args;
  for (const auto& [key, value] : values) args.set(key, value);
  return args;
}

struct WorkspaceFixture : ::testing::Test {
  // `commands` is the last member declared, so it is destroyed first, before the engine, opener
  // and folders its handlers were registered with.
  WorkspaceFixture() { register_engine_commands(commands, {engine, opener, folders}); }
  EngineState engine;
  platform::Opener opener{"true"};
  ScriptedFolders folders;
  testing::RecordedCommands commands;
};

TEST_F(WorkspaceFixture, ChangeWorkspaceCancelledSendsNothingAndAnswersNull) {
  auto result = commands.call("change_workspace");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().is_null());
  EXPECT_EQ(folders.asked_title, "작업 폴더(VARNEL 루트) 선택");
}

TEST_F(WorkspaceFixture, ChangeWorkspaceWithoutEngineGivesTheSendErrorNotThePath) {
  // With an answer scripted the command gets past the cancelled case, so the missing engine
  // decides the reply.
  folders.answer = "/home/u/VARNEL";
  auto result = commands.call("change_workspace");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kEngineNotRunning);
}

TEST_F(WorkspaceFixture, EngineCommandsWithoutEngineAnswerNotRunning) {
  auto only_id = args_of({{"orgId", "o"}, {"orgName", std::nullopt}, {"orgLocale", std::nullopt}});
  for (const char* name : {"list_orgs", "engine_retry", "engine_logout"}) {
    EXPECT_EQ(commands.call(name).error(), kEngineNotRunning) << name;
  }
  EXPECT_EQ(commands.call("select_org", only_id).error(), kEngineNotRunning);
}

}  // namespace
}  // namespace varnel
