/*
 * Pins the launcher's command table: the names in order, and the mode and typed arguments of each
 * command. A hand-written table is compared with what a Dispatcher reports after
 * register_launcher_commands has filled it. One command is then dispatched to show that a
 * registered handler answers with the version it was given.
 */
#include "lib/command_table.hpp"

#include <gtest/gtest.h>

#include <future>

#include "lib/task_pool.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using nlohmann::json;

TEST(CommandTable, HasTheSixteenCommandsWithTheirArgumentsAndModes) {
  struct Row {
    const char* name;
    Mode mode;
    std::vector<std::pair<const char*, ArgType>> args;
  };
  const auto T = ArgType::Text;
  const auto O = ArgType::OptionalText;
  const std::vector<Row> table = {
      {"google_login", Mode::Task, {}},
      {"apple_login", Mode::Task, {}},
      {"email_login_request", Mode::Task, {{"email", T}, {"locale", O}, {"password", O}}},
      {"email_login_verify", Mode::Task, {{"email", T}, {"code", T}, {"pwClaim", O}}},
      {"password_login", Mode::Task, {{"email", T}, {"password", T}}},
      {"open_signup", Mode::Now, {{"locale", O}}},
      {"start_engine", Mode::Now, {{"jwt", T}, {"email", O}, {"name", O}}},
      {"engine_logout", Mode::Now, {}},
      {"engine_retry", Mode::Now, {}},
      {"change_workspace", Mode::Task, {}},
      {"open_folder", Mode::Now, {{"path", T}}},
      {"select_org", Mode::Now, {{"orgId", T}, {"orgName", O}, {"orgLocale", O}}},
      {"list_orgs", Mode::Now, {}},
      {"check_update", Mode::Task, {}},
      {"install_update", Mode::Task, {}},
      {"app_version", Mode::Now, {}},
  };

  // Declared before the dispatcher that is built on it, so the pool outlives the dispatcher.
  TaskPool pool;
  Dispatcher dispatcher(pool);
  EngineState engine;
  auto version = *SemVer::parse("1.3.7");
  platform::Opener opener("true");
  testing::NoFolderChooser folders;
  LauncherServices services{compiled_settings(), version, engine, [] {}, opener, folders};
  register_launcher_commands(dispatcher, services);

  std::vector<std::string> expected_names;
  for (const auto& row : table) expected_names.push_back(row.name);
  // Whole lists are compared, so an added, missing or reordered command fails here even if each
  // row below matches.
  EXPECT_EQ(dispatcher.names(), expected_names);
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dispatcher.mode_of(row.name), row.mode);
    const auto* args = dispatcher.arguments_of(row.name);
    // These two must stop the test: the loop dereferences the pointer and indexes both lists up to
    // the row's size.
    ASSERT_NE(args, nullptr);
    ASSERT_EQ(args->size(), row.args.size());
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      EXPECT_EQ((*args)[i].key, row.args[i].first);
      EXPECT_EQ((*args)[i].type, row.args[i].second);
    }
  }

  // The future hands the reply over whichever thread the callback runs on. Waiting here also keeps
  // `reply` alive until the callback has used it; a command that never replied would hang the
  // test.
  std::promise<CommandResult> reply;
  dispatcher.dispatch("app_version", json::object(),
                      [&](const CommandResult& r) { reply.set_value(r); });
  auto version_result = reply.get_future().get();
  ASSERT_TRUE(version_result.ok());
  EXPECT_EQ(version_result.value(), "1.3.7");
}

}  // namespace
}  // namespace varnel
