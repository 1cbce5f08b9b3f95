/*
 * Replaces the parts of the shell that need a display with objects a test can inspect. The window
 * and lifecycle doubles append one string per request to calls, so comparing the whole vector
 * checks both what was asked and in which order. The main-thread double holds posted work in a
 * queue until drain runs it on the calling thread.
 */
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.hpp"

namespace varnel::testing {

// Stand-ins for the parts of the window shell that need a display: they record the requests
// made of them, in order.
class RecordingWindow : public platform::WindowControl, public platform::WindowQuery {
 public:
  std::vector<std::string> calls;
  std::string current_title = "VARNEL 런처";

  void show() override { calls.push_back("show"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void focus() override { calls.push_back("focus"); }
  void hide() override { calls.push_back("hide"); }
  // The new title is also kept, so title() returns it from then on.
  void set_title(const std::string& title) override {
    calls.push_back("set_title " + title);
    current_title = title;
  }

  std::string title() const override { return current_title; }
  // The answers from here on are fixed and leave no entry in calls. hide(), for one, does not make
  // is_visible() false.
  platform::LogicalSize inner_size() const override { return {420, 640}; }
  platform::LogicalSize outer_size() const override { return {420, 677}; }
  platform::LogicalPosition position() const override { return {10, 20}; }
  double scale_factor() const override { return 1.0; }
  bool is_visible() const override { return true; }
  bool is_focused() const override { return true; }
  bool is_minimized() const override { return false; }
  bool is_maximized() const override { return false; }
};

class RecordingLifecycle : public platform::Lifecycle {
 public:
  std::vector<std::string> calls;
  // Returns to the caller, so a test can go on and look at what was recorded.
  void exit(int status) override { calls.push_back("exit " + std::to_string(status)); }
  void restart() override { calls.push_back("restart"); }
};

// The test's own thread plays the main thread; posted work waits until the test drains it.
class ManualMainThread : public platform::MainThread {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  std::size_t drain() {
    // The queue is swapped out under the lock and run after the lock is released, so work may
    // itself call post without a deadlock. What it posts waits for the next drain and is not in
    // the returned count.
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queue_);
    }
    for (auto& work : batch) work();
    return batch.size();
  }

 private:
  // Taken at construction, so the object must be built on the thread that is to count as the main
  // one.
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace varnel::testing
