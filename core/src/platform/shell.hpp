#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// What the launcher core needs of the desktop window shell. The core talks to these
// interfaces only; the GTK backend under platform/gtk implements them.
namespace varnel::platform {

// Sends a named event with a JSON payload to every listener of the page, in call order.
// Callable from any thread.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

// Runs a script in the launcher's page. Callable from any thread; the script runs on the main
// thread, in call order. The shell only carries the text: what it says is the core's.
class PageScripts {
 public:
  virtual ~PageScripts() = default;
  virtual void run_script(std::string script) = 0;
};

// Ends the launcher in an orderly way (window closed, exit clean-up run) with a status.
// Callable from any thread.
class AppExit {
 public:
  virtual ~AppExit() = default;
  virtual void exit(int status) = 0;
};

// The launcher's lifecycle operations used by the tray.
class Lifecycle : public AppExit {
 public:
  // Starts a fresh launcher with the same arguments, then ends this one with status 0.
  virtual void restart() = 0;
};

// Requests on the window `main`. Each request is posted to the main thread; a missing
// window or a failed request is ignored, so callers simply make the next request.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
  virtual void set_title(const std::string& title) = 0;
};

// The operating system's folder chooser. Blocks the calling worker thread until the user
// chooses (the path as UTF-8, invalid bytes replaced by U+FFFD) or cancels (nullopt).
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
};

// The thread that runs the window shell's event loop. Every window and web-view object is
// touched only there; other threads hand their work over through post().
class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues `work` to run on the main thread; queued work runs in the order it was posted.
  virtual void post(std::function<void()> work) = 0;
  virtual bool is_current() const = 0;
  // Runs `work` at once when called on the main thread, otherwise posts it.
  void invoke(std::function<void()> work) {
    if (is_current()) {
      work();
    } else {
      post(std::move(work));
    }
  }
};

// What the page may read of its window. Called on the main thread only.
struct LogicalSize {
  int width = 0;
  int height = 0;
};
struct LogicalPosition {
  int x = 0;
  int y = 0;
};

class WindowQuery {
 public:
  virtual ~WindowQuery() = default;
  virtual std::string title() const = 0;
  virtual LogicalSize inner_size() const = 0;
  virtual LogicalSize outer_size() const = 0;
  virtual LogicalPosition position() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
};

}  // namespace varnel::platform
