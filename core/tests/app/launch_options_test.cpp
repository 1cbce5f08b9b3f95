#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/launch_options.hpp"

namespace varnel {
namespace {

TEST(LaunchOptions, OnlyBuildsThatAllowAutomationLetWebDriverDriveTheWindow) {
  struct Case {
    std::vector<std::string> args;
    bool build_allows;
    std::optional<bool> automation;  // nullopt: the launch is refused
  };
  const Case cases[] = {
      {{}, true, false},
      {{"--automation"}, true, true},
      {{"--other", "--automation"}, true, true},
      {{"--Automation", "automation"}, true, false},
      {{}, false, false},
      {{"--other"}, false, false},
      {{"--automation"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + (c.build_allows ? " allowed" : " release"));
    const auto asked = automation_requested(c.args, c.build_allows);
    if (!c.automation) {
      ASSERT_FALSE(asked);
      EXPECT_EQ(asked.error(), kAutomationRefused);
    } else {
      ASSERT_TRUE(asked);
      EXPECT_EQ(asked.value(), *c.automation);
    }
  }
}

}  // namespace
}  // namespace varnel
