/*
 * Checks which log file default_log_location picks from a given set of environment variables, each
 * case bringing its own map of them.
 */
#include "platform/log_location.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;
using testing::fixed_environment;

TEST(LogLocation, FollowsTheOverrideThenTheXdgStateFolderThenHome) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<std::string> file;
  };
  // The override is taken as the complete file path, while the two folders get
  // "varnel/launcher.log" added below them. An empty override or a relative state folder counts as
  // unset, so the search moves on to HOME; with no variables there is no location.
  const Case cases[] = {
      {"override",
       {{"VARNEL_LOG_FILE", "/tmp/x.log"}, {"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}},
       "/tmp/x.log"},
      {"state folder", {{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/varnel/launcher.log"},
      {"no state folder", {{"HOME", "/h"}}, "/h/.local/state/varnel/launcher.log"},
      {"relative state folder is ignored",
       {{"XDG_STATE_HOME", "s"}, {"HOME", "/h"}},
       "/h/.local/state/varnel/launcher.log"},
      {"empty override is ignored",
       {{"VARNEL_LOG_FILE", ""}, {"HOME", "/h"}},
       "/h/.local/state/varnel/launcher.log"},
      {"nowhere", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto location = default_log_location(fixed_environment(c.env));
    // Stops the test on a mismatch, so `*c.file` below is read only when it holds a value.
    ASSERT_EQ(location.has_value(), c.file.has_value());
    if (location) {
      EXPECT_EQ(location->file, fs::path(*c.file));
    }
  }
}

}  // namespace
}  // namespace varnel::platform
