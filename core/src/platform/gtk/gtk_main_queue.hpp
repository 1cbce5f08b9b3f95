#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace varnel::platform::gtk {

// The one way work reaches the GTK main thread: a FIFO queue drained by an idle source of
// the default main context, so work posted from any thread runs in posting order.
class MainQueue {
 public:
  MainQueue() : owner_(std::this_thread::get_id()) {}
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  ~MainQueue();

  void post(std::function<void()> work);
  bool is_current() const { return std::this_thread::get_id() == owner_; }

 private:
  static int drain(void* self);

  const std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  unsigned source_ = 0;
};

}  // namespace varnel::platform::gtk
