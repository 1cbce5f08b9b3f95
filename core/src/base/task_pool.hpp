#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnel {

// How many worker threads the launcher's pool may have. The tasks that block for long are
// few at any time (the page runs one browser sign-in at a time, which waits up to five
// minutes; a folder dialog waits for the user; an update runs once), so a bound well above
// them keeps short tasks from queueing behind long ones, while a page that floods the
// launcher with calls cannot make it start threads without end.
inline constexpr std::size_t kTaskWorkerLimit = 16;

// Runs task commands off the main thread. Some tasks block for minutes, so the pool starts a
// further worker whenever none is idle instead of queueing behind a blocked one, up to
// `max_workers`; beyond that, tasks wait in order for the next free worker. Idle workers are
// reused.
class TaskPool {
 public:
  explicit TaskPool(std::size_t max_workers = kTaskWorkerLimit) : max_workers_(max_workers) {}
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Waits for the tasks that have started; tasks still queued are dropped.
  ~TaskPool();

  void post(std::function<void()> task);

  // The worker threads started so far.
  std::size_t workers() const;

 private:
  void work();

  const std::size_t max_workers_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace varnel
