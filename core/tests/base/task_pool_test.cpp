/*
 * Pins when the pool adds a worker and when it queues: a blocked task must not delay the next one,
 * yet the bound holds however many tasks wait. Both tests park workers on a shared future.
 */
#include "base/task_pool.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "test_support.hpp"

namespace varnel {
namespace {

TEST(TaskPool, ABlockedTaskDoesNotHoldBackTheNextOne) {
  TaskPool pool;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> second_ran;
  pool.post([released] { released.wait(); });
  pool.post([&] { second_ran.set_value(); });
  // A pool that queued this task behind the blocked one would fail here after 30 seconds instead
  // of hanging.
  EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
}

TEST(TaskPool, StartsNoMoreWorkersThanItsBoundAndRunsTheQueuedTasksAfterwards) {
  TaskPool pool(3);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> ran;
  for (int i = 0; i < 8; ++i) {
    pool.post([&, i, released] {
      released.wait();
      std::lock_guard lock(mutex);
      ran.push_back(i);
    });
  }
  // Eight tasks are posted and none can end yet, so three occupy workers and five wait.
  EXPECT_EQ(pool.workers(), 3u);
  release.set_value();
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return ran.size() == 8;
  })) << "the queued tasks ran once workers were free";
  EXPECT_EQ(pool.workers(), 3u);
}

}  // namespace
}  // namespace varnel
