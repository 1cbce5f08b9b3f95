#include <gtest/gtest.h>

#include "engine/engine_commands.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using nlohmann::json;

class ScriptedFolders : public platform::FolderChooser {
 public:
  std::optional<std::string> answer;
  std::string asked_title;
  std::optional<std::string> choose_folder(const std::string& title) override {
    asked_title = title;
    return answer;
  }
};

Args args_of(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
  Args args;
  for (const auto& [key, value] : values) args.set(key, value);
  return args;
}

struct WorkspaceFixture : ::testing::Test {
  EngineState engine;
  SemVer version = *SemVer::parse("1.3.7");
  platform::Opener opener{"true"};
  ScriptedFolders folders;
  LauncherServices services{compiled_settings(), version, engine, [] {}, opener, folders};
};

TEST_F(WorkspaceFixture, ChangeWorkspaceCancelledSendsNothingAndAnswersNull) {
  auto result = change_workspace_command(services)(Args{});
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().is_null());
  EXPECT_EQ(folders.asked_title, "작업 폴더(VARNEL 루트) 선택");
}

TEST_F(WorkspaceFixture, ChangeWorkspaceWithoutEngineGivesTheSendErrorNotThePath) {
  folders.answer = "/home/u/VARNEL";
  auto result = change_workspace_command(services)(Args{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kEngineNotRunning);
}

TEST_F(WorkspaceFixture, EngineCommandsWithoutEngineAnswerNotRunning) {
  auto only_id = args_of({{"orgId", "o"}, {"orgName", std::nullopt}, {"orgLocale", std::nullopt}});
  for (auto body : {list_orgs_command(services), engine_retry_command(services),
                    engine_logout_command(services)}) {
    EXPECT_EQ(body(Args{}).error(), kEngineNotRunning);
  }
  EXPECT_EQ(select_org_command(services)(only_id).error(), kEngineNotRunning);
}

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
    SemVer version = *SemVer::parse("1.3.7");
    platform::Opener opener{c.program};
    ScriptedFolders folders;
    LauncherServices services{compiled_settings(), version, engine, [] {}, opener, folders};
    Args args;
    args.set("path", "/no/such/folder");
    auto result = open_folder_command(services)(args);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.ok());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    }
  }
}

TEST(OpenFolder, GivesTheOpenerThePathAsAPathEvenWhenItLooksLikeAnOption) {
  testing::TempDir dir;
  const auto recorder = dir.write("opener", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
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
    SemVer version = *SemVer::parse("1.3.7");
    platform::Opener opener{recorder.string()};
    ScriptedFolders folders;
    LauncherServices services{compiled_settings(), version, engine, [] {}, opener, folders};
    Args args;
    args.set("path", path);
    ASSERT_TRUE(open_folder_command(services)(args).ok());
    EXPECT_EQ(testing::read_file(recorder.string() + ".args"), received);
  }
}

}  // namespace
}  // namespace varnel
