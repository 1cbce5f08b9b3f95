/*
 * Runs posted tasks on threads started on demand, with the queue, the idle count and the stop flag
 * all guarded by one mutex.
 */
#include "base/task_pool.hpp"

namespace varnel {

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // Joined without the mutex, which each worker needs to wake and leave.
  for (auto& worker : workers_) worker.join();
}

void TaskPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // A notified worker counts as idle until it wakes: with one idle and two tasks queued, 1 < 2
  // starts another thread.
  if (idle_ >= queue_.size() || workers_.size() >= max_workers_) {
    wake_.notify_one();
  } else {
    workers_.emplace_back([this] { work(); });
  }
}

std::size_t TaskPool::workers() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // Released while the task runs, so others can post and take work meanwhile.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace varnel
