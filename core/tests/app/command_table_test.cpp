#include <gtest/gtest.h>

#include "app/launcher_core.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using nlohmann::json;

TEST(CommandTable, HasEveryCommandWithItsArgumentsAndMode) {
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
      {"cancel_browser_signin", Mode::Now, {}},
      {"open_signup", Mode::Now, {{"locale", O}}},
      {"start_engine", Mode::Now, {{"jwt", T}, {"email", O}, {"name", O}}},
      {"engine_logout", Mode::Now, {}},
      {"engine_retry", Mode::Now, {}},
      {"change_workspace", Mode::Task, {}},
      {"open_folder", Mode::Now, {{"path", T}}},
      {"select_org", Mode::Now, {{"orgId", T}, {"orgName", O}, {"orgLocale", O}}},
      {"list_orgs", Mode::Now, {}},
      {"check_update", Mode::Task, {}},
      {"install_update", Mode::Task, {{"mode", O}}},
      {"cancel_update", Mode::Now, {}},
      {"connection_metered", Mode::Now, {}},
      {"update_status", Mode::Now, {}},
      {"go_back_update", Mode::Task, {}},
      {"app_version", Mode::Now, {}},
      {"set_tray_language", Mode::Now, {{"locale", T}}},
  };

  testing::RecordedCommands registered;
  EngineState engine;
  const std::string version = "1.3.7";
  platform::Opener opener("true");
  testing::NoFolderChooser folders;
  register_launcher_commands(registered, {.settings = compiled_settings(),
                                          .version = version,
                                          .engine = engine,
                                          .opener = opener,
                                          .folders = folders,
                                          .engine_control = {},
                                          .update_environment = {}});

  ASSERT_EQ(registered.entries.size(), table.size());
  for (std::size_t r = 0; r < table.size(); ++r) {
    const auto& row = table[r];
    const auto& entry = registered.entries[r];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(entry.name, row.name);
    EXPECT_EQ(entry.mode, row.mode);
    ASSERT_EQ(entry.args.size(), row.args.size());
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      EXPECT_EQ(entry.args[i].key, row.args[i].first);
      EXPECT_EQ(entry.args[i].type, row.args[i].second);
    }
  }

  // With no browser sign-in under way, a cancel has nothing to end.
  auto cancelled = registered.call("cancel_browser_signin");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled.value(), false);

  auto version_result = registered.call("app_version");
  ASSERT_TRUE(version_result.ok());
  EXPECT_EQ(version_result.value(), "1.3.7");

  // Without a release trial there is nothing to tell the page and no way back.
  auto status = registered.call("update_status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value(),
            (json{{"notice", nullptr}, {"previous", nullptr}, {"takenBack", json::array()}}));
  auto back = registered.call("go_back_update");
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error(), kNoPreviousVersion);
}

TEST(CommandTable, SetTrayLanguageRelabelsTheTrayInThePagesLanguageAndRefusesOthers) {
  testing::RecordedCommands registered;
  EngineState engine;
  const std::string version = "1.3.7";
  platform::Opener opener("true");
  testing::NoFolderChooser folders;
  std::vector<platform::TraySpec> relabelled;
  register_launcher_commands(registered, {.settings = compiled_settings(),
                                          .version = version,
                                          .engine = engine,
                                          .opener = opener,
                                          .folders = folders,
                                          .engine_control = {},
                                          .update_environment = {},
                                          .relabel_tray = [&](const platform::TraySpec& spec) {
                                            relabelled.push_back(spec);
                                          }});

  const auto call = [&](const char* locale) {
    Args args;
    args.set("locale", locale);
    return registered.call("set_tray_language", args);
  };
  ASSERT_TRUE(call("en").ok());
  ASSERT_TRUE(call("zh-TW").ok());
  ASSERT_EQ(relabelled.size(), 2u);
  EXPECT_EQ(relabelled[0].id, "main");
  EXPECT_EQ(relabelled[0].tooltip, "VARNEL \u2014 running in the background");
  ASSERT_EQ(relabelled[0].items.size(), 3u);
  EXPECT_EQ(relabelled[0].items[0].id, "show");
  EXPECT_EQ(relabelled[0].items[0].label, "Open launcher");
  EXPECT_EQ(relabelled[1].items[2].label, "結束");

  for (const char* other : {"pt-BR", "", "zh", "en-US"}) {
    SCOPED_TRACE(other);
    auto refused = call(other);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "invalid args `locale` for command `set_tray_language`: not one of the page's "
              "language codes");
  }
  EXPECT_EQ(relabelled.size(), 2u);
}

}  // namespace
}  // namespace varnel
