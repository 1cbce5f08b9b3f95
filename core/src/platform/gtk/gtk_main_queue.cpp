/*
 * Collects posted callbacks for the main loop: post arms one idle source per batch, and drain runs
 * that batch in order with the lock released, so a callback may post again.
 */
#include "platform/gtk/gtk_main_queue.hpp"

#include <glib.h>

namespace varnel::platform::gtk {

MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
  queue_.clear();
}

void MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (source_ == 0) {
    source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
}

int MainQueue::drain(void* data) {
  auto* self = static_cast<MainQueue*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queue_);
    // Cleared under the lock, so the next post arms a new source.
    self->source_ = 0;
  }
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

}  // namespace varnel::platform::gtk
