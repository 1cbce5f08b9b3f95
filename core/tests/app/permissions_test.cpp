/*
 * Checks which platform commands the page may call. A name must equal a granted one exactly, so a
 * capital letter or a trailing space is enough for a refusal, and the error repeats the name as it
 * was given.
 */
#include "app/permissions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

TEST(Permissions, AllowOnlyTheGrantedPlatformCommands) {
  const auto& permissions = launcher_permissions();
  for (const char* allowed :
       {"window|set_title", "window|title", "window|inner_size", "window|is_visible",
        "event|listen", "event|emit", "tray|set_tooltip"}) {
    EXPECT_TRUE(permissions.check(allowed)) << allowed;
  }
  for (const char* refused :
       {"window|set_size", "window|set_position", "window|close", "window|set_resizable",
        "window|hide", "process|spawn", "process|write", "Window|set_title", "window|set_title "}) {
    auto checked = permissions.check(refused);
    // Stops here if the command was allowed, because the next line reads the error of a refusal.
    ASSERT_FALSE(checked) << refused;
    EXPECT_EQ(checked.error(), std::string("Command ") + refused + " not allowed by ACL");
  }
  EXPECT_TRUE(is_platform_command("window|set_title"));
  EXPECT_FALSE(is_platform_command("app_version"));
}

}  // namespace
}  // namespace varnel
