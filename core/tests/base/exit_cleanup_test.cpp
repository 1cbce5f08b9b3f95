/*
 * Checks the list of paths to be removed at exit: a registered folder goes with its contents, a
 * forgotten one stays, and removal also ends the registration.
 */
#include "base/exit_cleanup.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace varnel {
namespace {

TEST(ExitCleanup, RemovesWhatIsStillRegisteredAndLeavesWhatItsOwnerTookBack) {
  testing::TempDir dir;
  const auto left = dir.path() / "tray-icons";
  const auto taken_back = dir.path() / "kept";
  // The inner folder makes this one non-empty, so removing it has to be recursive.
  std::filesystem::create_directories(left / "inner");
  std::filesystem::create_directories(taken_back);

  remove_at_exit(left);
  remove_at_exit(taken_back);
  forget_at_exit(taken_back);
  remove_registered_paths();

  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(taken_back));
  // Once removed, a path is no longer registered.
  std::filesystem::create_directories(left);
  remove_registered_paths();
  EXPECT_TRUE(std::filesystem::exists(left));
}

}  // namespace
}  // namespace varnel
