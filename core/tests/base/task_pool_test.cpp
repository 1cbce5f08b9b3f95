#include "base/task_pool.hpp"

#include <gtest/gtest.h>

#include <future>

namespace varnel {
namespace {

TEST(TaskPool, ABlockedTaskDoesNotHoldBackTheNextOne) {
  TaskPool pool;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> second_ran;
  pool.post([released] { released.wait(); });
  pool.post([&] { second_ran.set_value(); });
  EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
}

}  // namespace
}  // namespace varnel
